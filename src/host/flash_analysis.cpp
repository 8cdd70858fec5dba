/*
 * Counts general and red flashes in a sequence of RGB pictures, over the window of up to one
 * second that ends at each picture. Analyser::add averages a picture into cells, follows the
 * luminance and redness of each cell with a hysteresis tracker, then checks every placement of a
 * viewing field on the cell grid for changes that cover enough of it. The windows go into a
 * report, which describe turns into text. Time is counted in pictures only, so they must be added
 * in order and without gaps; completes_change, luminance_band and mark_flashing answer from the
 * state the last add left.
 */
#include "host/flash_analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace tesmarak::flash {
namespace {

constexpr double LUMINANCE_CHANGE = 0.1;  // of the maximum
constexpr double DARKER_BELOW = 0.8;
constexpr double RED_SCALE = 320;
constexpr double RED_CHANGE = 20;          // more than this
constexpr double SATURATED_RED = 0.8;      // R / (R + G + B) at least
// The solid angle of a circular 10-degree field, 2 pi (1 - cos 5 deg), written out so that the
// geometry, which the host's filter uses too, is the same on every platform.
constexpr double FIELD_SR = 0.023909417039326832;
constexpr int CELLS_PER_FIELD = 16;        // about this many cells along the field's side
// Histories hold one bit per picture with the newest in bit 0, so a mask of the lowest n bits
// selects the last n pictures. Both lengths must stay below 64 for these shifts to be defined.
constexpr uint64_t WINDOW_BITS = (uint64_t{1} << PICTURES_PER_SECOND) - 1;
constexpr uint64_t CONCURRENT_BITS = (uint64_t{1} << CONCURRENT_PICTURES) - 1;

// An 8-bit sRGB value in linear light: c / 12.92 up to 0.04045, ((c + 0.055) / 1.055)^2.4 above
// (c = value / 255). Written out so that every platform has the same values: the host's
// gentler-flash filter decides by them.
constexpr double LINEAR[256] = {
    0.0, 0.0003035269835488375, 0.000607053967097675, 0.0009105809506465125,
    0.00121410793419535, 0.0015176349177441874, 0.001821161901293025, 0.0021246888848418626,
    0.0024282158683907, 0.0027317428519395373, 0.003035269835488375, 0.003346535763899161,
    0.003676507324047436, 0.004024717018496307, 0.004391442037410293, 0.004776953480693729,
    0.005181516702338386, 0.005605391624202723, 0.006048833022857054, 0.006512090792594475,
    0.006995410187265387, 0.007499032043226175, 0.008023192985384994, 0.008568125618069307,
    0.009134058702220787, 0.00972121732023785, 0.010329823029626936, 0.010960094006488246,
    0.011612245179743885, 0.012286488356915872, 0.012983032342173012, 0.013702083047289686,
    0.014443843596092545, 0.01520851442291271, 0.01599629336550963, 0.016807375752887384,
    0.017641954488384078, 0.018500220128379697, 0.019382360956935723, 0.0202885630566524,
    0.021219010376003555, 0.02217388479338738, 0.02315336617811041, 0.024157632448504756,
    0.02518685962736163, 0.026241221894849898, 0.027320891639074894, 0.028426039504420793,
    0.0295568344378088, 0.030713443732993635, 0.03189603307301153, 0.033104766570885055,
    0.03433980680868217, 0.03560131487502034, 0.03688945040110004, 0.0382043715953465,
    0.03954623527673284, 0.04091519690685319, 0.042311410620809675, 0.043735029256973465,
    0.04518620438567554, 0.046665086336880095, 0.04817182422688942, 0.04970656598412723,
    0.05126945837404324, 0.052860647023180246, 0.05448027644244237, 0.05612849004960009,
    0.05780543019106723, 0.0595112381629812, 0.06124605423161761, 0.06301001765316767,
    0.06480326669290577, 0.06662593864377289, 0.06847816984440017, 0.07036009569659588,
    0.07227185068231748, 0.07421356838014963, 0.07618538148130785, 0.07818742180518633,
    0.08021982031446832, 0.0822827071298148, 0.08437621154414882, 0.08650046203654976,
    0.08865558628577294, 0.09084171118340768, 0.09305896284668745, 0.0953074666309647,
    0.09758734714186246, 0.09989872824711389, 0.10224173308810132, 0.10461648409110419,
    0.10702310297826761, 0.10946171077829933, 0.1119324278369056, 0.11443537382697373,
    0.11697066775851084, 0.11953842798834562, 0.12213877222960187, 0.12477181756095049,
    0.12743768043564743, 0.1301364766903643, 0.13286832155381798, 0.13563332965520566,
    0.13843161503245183, 0.14126329114027164, 0.14412847085805777, 0.14702726649759498,
    0.14995978981060856, 0.15292615199615017, 0.1559264637078274, 0.1589608350608804,
    0.162029375639111, 0.1651321945016676, 0.16826940018969075, 0.1714411007328226,
    0.17464740365558504, 0.17788841598362912, 0.18116424424986022, 0.184474994500441,
    0.18782077230067787, 0.19120168274079138, 0.1946178304415758, 0.19806931955994886,
    0.20155625379439707, 0.20507873639031693, 0.20863687014525575, 0.21223075741405523,
    0.21586050011389926, 0.2195261997292692, 0.2232279573168085, 0.22696587351009836,
    0.23074004852434915, 0.23455058216100522, 0.238397573812271, 0.24228112246555486,
    0.24620132670783548, 0.25015828472995344, 0.25415209433082675, 0.2581828529215958,
    0.26225065752969623, 0.26635560480286247, 0.2704977910130658, 0.27467731206038465,
    0.2788942634768104, 0.2831487404299921, 0.2874408377269175, 0.29177064981753587,
    0.2961382707983211, 0.3005437944157765, 0.3049873140698863, 0.30946892281750854,
    0.31398871337571754, 0.31854677812509186, 0.32314320911295075, 0.3277780980565422,
    0.33245153634617935, 0.33716361504833037, 0.3419144249086609, 0.3467040563550296,
    0.35153259950043936, 0.3564001441459435, 0.3613067797835095, 0.3662525955988395,
    0.3712376804741491, 0.3762621229909065, 0.38132601143253014, 0.386429433787049,
    0.39157247774972326, 0.39675523072562685, 0.4019777798321958, 0.4072402119017367,
    0.41254261348390375, 0.4178850708481375, 0.4232676699860717, 0.4286904966139066,
    0.43415363617474895, 0.4396571738409188, 0.44520119451622786, 0.45078578283822346,
    0.45641102318040466, 0.4620769996544071, 0.467783796112159, 0.47353149614800955,
    0.4793201831008268, 0.4851499400560704, 0.4910208498478356, 0.4969329950608704,
    0.5028864580325687, 0.5088813208549338, 0.5149176653765214, 0.5209955732043543,
    0.5271151257058131, 0.5332764040105052, 0.5394794890121072, 0.5457244613701866,
    0.5520114015120001, 0.5583403896342679, 0.5647115057049292, 0.5711248294648731,
    0.5775804404296506, 0.5840784178911641, 0.5906188409193369, 0.5972017883637634,
    0.6038273388553378, 0.6104955708078648, 0.6172065624196511, 0.6239603916750761,
    0.6307571363461468, 0.6375968739940326, 0.6444796819705821, 0.6514056374198242,
    0.6583748172794485, 0.665387298282272, 0.6724431569576875, 0.6795424696330938,
    0.6866853124353135, 0.6938717612919899, 0.7011018919329731, 0.7083757798916868,
    0.7156935005064807, 0.7230551289219693, 0.7304607400903537, 0.7379104087727308,
    0.7454042095403874, 0.7529422167760779, 0.7605245046752924, 0.768151147247507,
    0.7758222183174236, 0.7835377915261935, 0.7912979403326302, 0.799102738014409,
    0.8069522576692516, 0.8148465722161012, 0.8227857543962835, 0.8307698767746546,
    0.83879901174074, 0.846873231509858, 0.8549926081242338, 0.8631572134541023,
    0.8713671191987972, 0.8796223968878317, 0.8879231178819663, 0.8962693533742664,
    0.9046611743911496, 0.9130986517934192, 0.9215818562772946, 0.9301108583754237,
    0.938685728457888, 0.9473065367331999, 0.9559733532492861, 0.9646862478944651,
    0.9734452903984125, 0.9822505503331171, 0.9911020971138298, 1.0,
};

// Luminance: a change of at least 0.1 whose darker state is below 0.8.
bool luminance_change(double x, double from) {
    // The test is the same in both directions. 0.70 to 0.85 counts, since the darker state is
    // below 0.8; 0.85 to 0.97 does not, although it is a larger step than 0.1.
    const double darker = std::min(x, from);
    return std::abs(x - from) >= LUMINANCE_CHANGE && darker < DARKER_BELOW;
}

}  // namespace

// Hands out the same table that cell_values averages with, so a caller that predicts a cell's
// value works with identical numbers.
double srgb_to_linear(uint8_t value) { return LINEAR[value]; }

// Takes a 16:9 screen: the height is 9 / sqrt(337) of the diagonal, then inches become
// centimetres. A 24-inch diagonal gives about 29.9 cm.
double screen_height_cm(double diagonal_inches) {
    return diagonal_inches * 9.0 / std::sqrt(16.0 * 16.0 + 9.0 * 9.0) * 2.54;
}

Viewing default_viewing() { return Viewing{screen_height_cm(24), 60}; }

// Turns the viewing conditions into pixels and then cells. With the default viewing and 240 lines,
// a pixel is about 0.1245 cm, the field's side about 74.5 pixels and the threshold about 1388
// pixels; that gives cells of 4 pixels, a field of 19 cells and a threshold of about 86.7 cells.
// The height must be above zero.
Geometry geometry_for(const Viewing& viewing, int height) {
    Geometry g;
    g.pixel_cm = viewing.picture_height_cm / height;
    // The field is handled as a square with the same area as the circular one, so its side is the
    // distance times the root of the solid angle.
    const double field_cm = viewing.distance_cm * std::sqrt(FIELD_SR);
    g.field_px = field_cm / g.pixel_cm;
    // A quarter of the field's area, in pixels.
    g.threshold_px = FIELD_SR / 4 * viewing.distance_cm * viewing.distance_cm / (g.pixel_cm * g.pixel_cm);
    // Rounding down keeps at least 16 cells along the side of a field of 16 pixels or more. A
    // smaller field gets cells of one pixel, as a cell can't be smaller.
    g.cell = std::max(1, static_cast<int>(g.field_px / CELLS_PER_FIELD));
    g.field_cells = std::max(1, static_cast<int>(std::lround(g.field_px / g.cell)));
    // Left unrounded and taken from the pixel area, so rounding the field to whole cells above
    // does not shift the threshold.
    g.threshold_cells = g.threshold_px / (static_cast<double>(g.cell) * g.cell);
    return g;
}

// The reverse of geometry_for: the sizes in cells are given and those in pixels follow from them.
// No viewing distance or screen size enters, so pixel_cm is not set here.
Geometry cell_geometry(int cell, int field_cells, double threshold_cells) {
    Geometry g;
    g.cell = cell;
    g.field_cells = field_cells;
    g.threshold_cells = threshold_cells;
    g.field_px = field_cells * cell;
    g.threshold_px = threshold_cells * cell * cell;
    return g;
}

// The window holds flashes, which are halves of changes. Doubling them gives back the whole number
// of changes exactly, and either kind alone is enough to fail.
bool Window::fails() const { return general * 2 > MAX_CHANGES || red * 2 > MAX_CHANGES; }

Analyser::Analyser(int width, int height, const Geometry& geometry)
    : width_(width), height_(height), geometry_(geometry) {
    // Rounded up, so that a remainder at the right or bottom edge gets a cell of its own: 322
    // pixels in cells of 4 make 81 columns, the last one 2 pixels wide.
    columns_ = (width + geometry.cell - 1) / geometry.cell;
    rows_ = (height + geometry.cell - 1) / geometry.cell;
    const std::size_t cells = static_cast<std::size_t>(columns_) * rows_;
    luminance_.resize(cells);
    red_.resize(cells);
    values_.resize(cells);
    // One row and one column more than the grid. Row 0 and column 0 stay zero for good, which lets
    // count_fields take rectangle sums at the edges without special cases.
    up_sums_.assign(static_cast<std::size_t>(columns_ + 1) * (rows_ + 1), 0);
    down_sums_ = up_sums_;
    moved_sums_.assign(up_sums_.size(), 0.0);
    // A picture smaller than the field gets a single placement that covers the whole of it; the
    // threshold is not reduced to match.
    const int fw = std::min(geometry.field_cells, columns_), fh = std::min(geometry.field_cells, rows_);
    // One entry for each position of the field, moved by one cell at a time. A grid of 80 x 60
    // cells with a field of 19 has 62 x 42 = 2604 of them.
    luminance_fields_.resize(static_cast<std::size_t>(columns_ - fw + 1) * (rows_ - fh + 1));
    red_fields_ = luminance_fields_;
}

// Hysteresis on one cell's value `x` (`red`: its state is saturated red): whether this picture
// completes a change. `qualifies(from, from_red, to, to_red)` says whether a move counts.
template <class Qualifies>
bool Analyser::step(Tracker& t, double x, bool red, Qualifies qualifies) {
    // No change so far: the value is compared with both the lowest and the highest seen, so a slow
    // drift adds up until it qualifies. From 0.20 over 0.25 to 0.35, the last step completes a
    // rise.
    if (t.direction == 0) {
        if (x > t.low && qualifies(t.low, t.low_red, x, red)) {
            t.direction = 1;
        } else if (x < t.high && qualifies(t.high, t.high_red, x, red)) {
            t.direction = -1;
        } else {
            // The red state is stored with the value it belongs to, because the red rule asks
            // about the state at the start of the move.
            if (x < t.low) t.low = x, t.low_red = red;
            if (x > t.high) t.high = x, t.high_red = red;
            return false;
        }
    } else if ((t.direction > 0 && x > t.extreme) || (t.direction < 0 && x < t.extreme)) {
        // Moving further the same way extends the change already counted. After a rise to 0.35,
        // going on to 0.50 is no new change, but a fall is then measured from 0.50: 0.45 is too
        // little, 0.38 completes it.
        t.extreme = x;
        t.extreme_red = red;
        return false;
    } else if (qualifies(t.extreme, t.extreme_red, x, red)) {
        t.direction = -t.direction;
    } else {
        return false;
    }
    // Reached only when a change completed. The next one has to go the other way and is measured
    // from here.
    t.extreme = x;
    t.extreme_red = red;
    return true;
}

// Averages in linear light, and derives redness and saturation from the averages, not pixel by
// pixel. A cell half pure red and half black has luminance 0.1063, redness 160 and is saturated.
// The stride is in pixels, three bytes each, and the cell must hold at least one pixel.
CellValues cell_values(const uint8_t* rgb, int stride, int x0, int y0, int width, int height) {
    double sy = 0, sr = 0, sg = 0, sb = 0;
    for (int y = y0; y < y0 + height; ++y) {
        const uint8_t* p = rgb + (static_cast<std::size_t>(y) * stride + x0) * 3;
        for (int x = 0; x < width; ++x, p += 3) {
            const double r = LINEAR[p[0]], g = LINEAR[p[1]], b = LINEAR[p[2]];
            sy += 0.2126 * r + 0.7152 * g + 0.0722 * b;
            sr += r;
            sg += g;
            sb += b;
        }
    }
    const double n = static_cast<double>(width) * height;
    const double y = sy / n, r = sr / n, g = sg / n, b = sb / n;
    // Black has no share of red to divide by, so the sum is tested first and black counts as not
    // saturated.
    return CellValues{y, std::max(0.0, (r - g - b) * RED_SCALE), r + g + b > 0 && r / (r + g + b) >= SATURATED_RED};
}

namespace {
const auto luminance_rule = [](double from, bool, double to, bool) { return luminance_change(to, from); };
// One saturated end is enough, so both entering and leaving a saturated red can count.
const auto red_rule = [](double from, bool from_red, double to, bool to_red) {
    return std::abs(to - from) > RED_CHANGE && (from_red || to_red);
};
}  // namespace

// A trial run of step on copies: says whether this value would complete a change in the cell, and
// its direction, without altering the analysis. Luminance is asked first, so when both would
// change, its direction is the one returned.
int Analyser::completes_change(std::size_t cell, const CellValues& v) const {
    // Before the first picture the trackers hold no starting values to compare with.
    if (report_.pictures == 0) return 0;
    Tracker t = luminance_[cell], u = red_[cell];
    if (step(t, v.luminance, false, luminance_rule)) return t.direction;
    if (step(u, v.red, v.saturated, red_rule)) return u.direction;
    return 0;
}

// Gives the open range of luminance in which the cell's next value completes no luminance change;
// redness is not considered. The starting limits of -1 and 2 lie outside the possible values 0 to
// 1 and mean no limit on that side.
void Analyser::luminance_band(std::size_t cell, double& above, double& below) const {
    const Tracker& t = luminance_[cell];
    above = -1;
    below = 2;
    if (report_.pictures == 0) return;
    if (t.direction > 0) {
        // After a rise only a fall can complete a change. The 0.8 rule is not applied here, so
        // near white the range is narrower than step requires: from 1.0 the limit is 0.9, though a
        // fall to 0.85 would not count.
        above = t.extreme - LUMINANCE_CHANGE;
    } else if (t.direction < 0) {
        // From 0.8 or brighter no rise counts, so the upper limit stays open.
        if (t.extreme < DARKER_BELOW) below = t.extreme + LUMINANCE_CHANGE;
    } else {
        if (t.low < DARKER_BELOW) below = t.low + LUMINANCE_CHANGE;
        above = t.high - LUMINANCE_CHANGE;
    }
}

// Takes one tightly packed picture of the analyser's width and height, three bytes per pixel. The
// order matters: cell values, trackers, field counts, report, and the picture number last.
void Analyser::add(const uint8_t* rgb) {
    for (int cy = 0; cy < rows_; ++cy) {
        for (int cx = 0; cx < columns_; ++cx) {
            const int x0 = cx * geometry_.cell, y0 = cy * geometry_.cell;
            values_[static_cast<std::size_t>(cy * columns_ + cx)] =
                cell_values(rgb, width_, x0, y0, std::min(geometry_.cell, width_ - x0), std::min(geometry_.cell, height_ - y0));
        }
    }
    for (std::size_t c = 0; c < luminance_.size(); ++c) {
        const double y = values_[c].luminance, red_value = values_[c].red;
        const bool saturated = values_[c].saturated;
        Tracker& t = luminance_[c];
        Tracker& u = red_[c];
        // The first picture only sets the starting point. Filling the whole history with its
        // values makes the movement over the first few pictures start from zero.
        if (report_.pictures == 0) {
            t.low = t.high = y;
            u.low = u.high = red_value;
            u.low_red = u.high_red = saturated;
            std::fill(std::begin(t.recent), std::end(t.recent), y);
            std::fill(std::begin(u.recent), std::end(u.recent), red_value);
        }
        // A ring with one slot more than CONCURRENT_PICTURES, so that the value from that many
        // pictures ago is still there beside the newest.
        const std::size_t slot = static_cast<std::size_t>(report_.pictures % (CONCURRENT_PICTURES + 1));
        t.recent[slot] = y;
        u.recent[slot] = red_value;
        const bool lum_change = step(t, y, false, luminance_rule);
        const bool red_change = step(u, red_value, saturated, red_rule);
        // Shifted for every picture, changed or not, so that a bit's position is its age in
        // pictures.
        t.ups = t.ups << 1 | (lum_change && t.direction > 0);
        t.downs = t.downs << 1 | (lum_change && t.direction < 0);
        u.ups = u.ups << 1 | (red_change && u.direction > 0);
        u.downs = u.downs << 1 | (red_change && u.direction < 0);
    }
    Window w;
    w.last = report_.pictures;
    w.first = std::max<int64_t>(0, w.last - PICTURES_PER_SECOND + 1);
    // A field's changes alternate between up and down, so two of them make a flash; an odd count
    // leaves a half.
    w.general = count_fields(luminance_, luminance_fields_, LUMINANCE_CHANGE) / 2.0;
    w.red = count_fields(red_, red_fields_, RED_CHANGE) / 2.0;
    report_.latest = w;
    // A window is filed under the second in which it begins, even when it ends in the next one.
    const int64_t second = w.first / PICTURES_PER_SECOND;
    if (w.fails()) {
        // The start of the window never moves back, so comparing with the last entry is enough to
        // keep one entry per second, which holds that second's worst window.
        if (report_.failing.empty() || report_.failing.back().first != second) {
            report_.failing.emplace_back(second, w);
        } else if (w.worst() > report_.failing.back().second.worst()) {
            report_.failing.back().second = w;
        }
    }
    // Strictly greater, so the earliest of equally bad windows is kept.
    if (w.worst() > report_.worst.worst()) {
        report_.worst = w;
        report_.worst_second = second;
    }
    // Must come last: the ring slot, the window and the test for the first picture all use the
    // number of the picture being added.
    ++report_.pictures;
}

// Each field placement's changes. The field changes up when the cells that changed up in the
// last CONCURRENT_PICTURES pictures cover more than the threshold, its last change was not up,
// and its cells' values summed rose over those pictures by at least `change` times the threshold
// (as much as the threshold area changing by `change`, the rest still): a moving texture or
// particles, whose cells change up and down at once, leave the sum as it was. Likewise down.
// Returns the most changes of one field in the window.
int Analyser::count_fields(const std::vector<Tracker>& cells, std::vector<Field>& fields, double change) {
    const std::size_t now = static_cast<std::size_t>(report_.pictures % (CONCURRENT_PICTURES + 1));
    // The slot after the newest is the oldest in the ring. If CONCURRENT_PICTURES were 3, picture
    // 5 would be in slot 1, and slot 2 would still hold picture 2.
    const std::size_t then = (now + 1) % (CONCURRENT_PICTURES + 1);
    const double moved_enough = change * geometry_.threshold_cells;
    const int fw = std::min(geometry_.field_cells, columns_), fh = std::min(geometry_.field_cells, rows_);
    const int stride = columns_ + 1;
    const auto at = [&](const std::vector<int>& sums, int y, int x) { return sums[static_cast<std::size_t>(y * stride + x)]; };
    // Builds summed tables: entry (y, x) is the sum over all cells above row y and left of column
    // x. Each placement below then costs four look-ups, whatever the field's size.
    for (int y = 0; y < rows_; ++y) {
        int up_row = 0, down_row = 0;
        double moved_row = 0;
        for (int x = 0; x < columns_; ++x) {
            const Tracker& t = cells[static_cast<std::size_t>(y * columns_ + x)];
            // A cell counts once however often it changed in these pictures, and one that went
            // both ways counts in both tables.
            up_row += (t.ups & CONCURRENT_BITS) != 0;
            down_row += (t.downs & CONCURRENT_BITS) != 0;
            // Every cell adds its movement, including those that completed no change, so opposite
            // movements cancel.
            moved_row += t.recent[now] - t.recent[then];
            const std::size_t i = static_cast<std::size_t>((y + 1) * stride + x + 1);
            moved_sums_[i] = moved_sums_[i - static_cast<std::size_t>(stride)] + moved_row;
            up_sums_[i] = up_sums_[i - static_cast<std::size_t>(stride)] + up_row;
            down_sums_[i] = down_sums_[i - static_cast<std::size_t>(stride)] + down_row;
        }
    }
    int most = 0;
    std::size_t k = 0;
    for (int y = 0; y + fh <= rows_; ++y) {
        for (int x = 0; x + fw <= columns_; ++x, ++k) {
            const int up = at(up_sums_, y + fh, x + fw) - at(up_sums_, y, x + fw) - at(up_sums_, y + fh, x) + at(up_sums_, y, x);
            const int down = at(down_sums_, y + fh, x + fw) - at(down_sums_, y, x + fw) - at(down_sums_, y + fh, x) +
                             at(down_sums_, y, x);
            const double moved = moved_sums_[static_cast<std::size_t>((y + fh) * stride + x + fw)] -
                                 moved_sums_[static_cast<std::size_t>(y * stride + x + fw)] -
                                 moved_sums_[static_cast<std::size_t>((y + fh) * stride + x)] +
                                 moved_sums_[static_cast<std::size_t>(y * stride + x)];
            Field& f = fields[k];
            int turn = 0;
            // A direction of 0 accepts either turn first; after that only the opposite one counts,
            // so a rise spread over several pictures is one change.
            if (f.direction <= 0 && up > geometry_.threshold_cells && moved >= moved_enough) {
                turn = 1;
            } else if (f.direction >= 0 && down > geometry_.threshold_cells && -moved >= moved_enough) {
                turn = -1;
            }
            if (turn != 0) f.direction = turn;
            f.changes = f.changes << 1 | (turn != 0);
            most = std::max(most, std::popcount(f.changes & WINDOW_BITS));
        }
    }
    return most;
}

// Marks each cell covered by at least one placement with min_changes or more changes of either
// kind in the last second. Placements must be visited in the same order as in count_fields, since
// k is the only link to their entries.
void Analyser::mark_flashing(int min_changes, std::vector<uint8_t>& cells) const {
    const int fw = std::min(geometry_.field_cells, columns_), fh = std::min(geometry_.field_cells, rows_);
    const int stride = columns_ + 1;
    std::vector<int> marks(static_cast<std::size_t>(stride) * (rows_ + 1), 0);
    std::size_t k = 0;
    for (int y = 0; y + fh <= rows_; ++y) {
        for (int x = 0; x + fw <= columns_; ++x, ++k) {
            if (std::popcount(luminance_fields_[k].changes & WINDOW_BITS) < min_changes &&
                std::popcount(red_fields_[k].changes & WINDOW_BITS) < min_changes) {
                continue;
            }
            // Only the corners of the placement are noted, and the running sums below fill it in.
            // Along one row, a field 3 wide at column 2 puts +1 at 2 and -1 at 5, so cells 2, 3
            // and 4 come out positive. The extra row and column take the marks that fall past the
            // edge.
            marks[static_cast<std::size_t>(y * stride + x)] += 1;
            marks[static_cast<std::size_t>(y * stride + x + fw)] -= 1;
            marks[static_cast<std::size_t>((y + fh) * stride + x)] -= 1;
            marks[static_cast<std::size_t>((y + fh) * stride + x + fw)] += 1;
        }
    }
    cells.assign(static_cast<std::size_t>(columns_) * rows_, 0);
    std::vector<int> column(static_cast<std::size_t>(columns_ + 1), 0);
    for (int y = 0; y < rows_; ++y) {
        int run = 0;
        for (int x = 0; x < columns_; ++x) {
            // The column sums carry the marks down from row to row, and run carries them across;
            // together they give the number of marked placements over this cell.
            column[static_cast<std::size_t>(x)] += marks[static_cast<std::size_t>(y * stride + x)];
            run += column[static_cast<std::size_t>(x)];
            cells[static_cast<std::size_t>(y * columns_ + x)] = run > 0;
        }
    }
}

// One line for each failing second, then the worst window and the totals. The end time of a window
// is that of the picture after its last, so it includes the last picture's full duration.
std::string describe(const Report& report) {
    std::string out;
    char line[200];
    const auto window_text = [](const Window& w) {
        char text[200];
        std::snprintf(text, sizeof text, "pictures %lld to %lld (%.2f s to %.2f s): %g general flashes, %g red flashes",
                      static_cast<long long>(w.first), static_cast<long long>(w.last),
                      static_cast<double>(w.first) / PICTURES_PER_SECOND,
                      static_cast<double>(w.last + 1) / PICTURES_PER_SECOND, w.general, w.red);
        return std::string(text);
    };
    for (const auto& [second, w] : report.failing) {
        std::snprintf(line, sizeof line, "fails in second %lld: ", static_cast<long long>(second));
        out += line + window_text(w) + "\n";
    }
    std::snprintf(line, sizeof line, "worst second %lld: ", static_cast<long long>(report.worst_second));
    // A negative last picture means that no window ever replaced the initial worst one.
    out += line + (report.worst.last < 0 ? std::string("no flash") : window_text(report.worst)) + "\n";
    // The total is rounded up, so an unfinished last second counts as a second. The limit of 3 is
    // written into the text and does not follow MAX_CHANGES.
    std::snprintf(line, sizeof line, "%zu of %lld seconds fail (more than 3 flashes of a kind in one second)\n",
                  report.failing.size(),
                  static_cast<long long>((report.pictures + PICTURES_PER_SECOND - 1) / PICTURES_PER_SECOND));
    out += line;
    return out;
}

}  // namespace tesmarak::flash
