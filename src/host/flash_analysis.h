// Flash analysis of a picture sequence at 60 pictures a second, on memory.
//
// Two rules, each judged over every one-second window (60 consecutive pictures):
// - a general flash is a pair of opposing changes of relative luminance (from sRGB) of at least
//   0.1, the darker state below 0.8;
// - a red flash is a pair of opposing changes of the red value max(0, (R - G - B) x 320) (linear
//   R, G, B in 0..1) of more than 20, one state of each change saturated red, R / (R + G + B) >= 0.8.
// A window fails when some 10-degree field of view makes more than six changes of one kind in it
// (more than three flashes).
//
// How the picture is measured:
// - Luminance and red are averaged over square cells of about a sixteenth of the field's side.
// - Each cell's changes are found with hysteresis: after a change the cell's extreme value is
//   followed, and the next change, the other way, counts once the value has moved the threshold
//   away from that extreme. A slow fade is one change, however long it takes.
// - A field changes up when the cells that changed up in the last CONCURRENT_PICTURES pictures
//   cover more than the area threshold, its cells' values summed rose over those pictures by as
//   much as the threshold area changing by the threshold (0.1, or 20 for red), and its last change
//   was not up; likewise down. Cells that change together make the field's change; a moving
//   texture or particles, whose cells change up and down at once, leave the sum as it was.
// - A window's count of one kind is half the most changes one field makes in it.
// - The field is the square of the same solid angle as a circular 10-degree field,
//   2 pi (1 - cos 5 deg) = 0.0239 sr, at every placement on the picture (by whole cells); a
//   quarter of it, 0.006 sr, is the area threshold. A solid angle becomes an area on the screen
//   through the viewing distance: area = solid angle x distance^2.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tesmarak::flash {

inline constexpr int PICTURES_PER_SECOND = 60;
inline constexpr int MAX_CHANGES = 6;  // three flashes a second are allowed
// Cell changes up to this many pictures apart are taken together: the cells of a fading area
// reach the threshold a picture or two apart, depending on their brightness.
inline constexpr int CONCURRENT_PICTURES = 3;

// Where the viewer sits: the picture's height on the screen and the distance to it.
struct Viewing {
    double picture_height_cm = 0;
    double distance_cm = 0;
};
// The picture at the height of a 24-inch 16:9 screen (29.9 cm) seen from 60 cm.
Viewing default_viewing();
// The height of a 16:9 screen of `diagonal_inches`.
double screen_height_cm(double diagonal_inches);

// The measuring grid for a picture of `height` rows at a viewing size, in picture pixels.
struct Geometry {
    double pixel_cm = 0;        // the size of one picture pixel on the screen
    double field_px = 0;        // the field's side
    double threshold_px = 0;    // the area threshold (a quarter of the field), in pixels
    int cell = 1;               // cell side, pixels
    int field_cells = 1;        // the field's side in cells
    double threshold_cells = 0; // the area threshold in cells: more than this many fail
};
Geometry geometry_for(const Viewing& viewing, int height);
// A grid given directly (for tests): cells of `cell` pixels, fields of `field_cells` cells, more
// than `threshold_cells` cells flashing fail.
Geometry cell_geometry(int cell, int field_cells, double threshold_cells);

// One window's figures.
struct Window {
    int64_t first = 0, last = -1;  // its pictures
    double general = 0;            // general flashes (a half for an odd change)
    double red = 0;                // red flashes
    bool fails() const;
    double worst() const { return general > red ? general : red; }
};

struct Report {
    int64_t pictures = 0;
    // The worst window of each second (windows that start in pictures 60 s to 60 s + 59) that fails.
    std::vector<std::pair<int64_t, Window>> failing;
    Window latest; // the window that ends with the last picture
    Window worst;  // the worst window of the whole sequence
    int64_t worst_second = 0;
};

// A cell's mean luminance and red value, and whether it is saturated red.
struct CellValues {
    double luminance = 0, red = 0;
    bool saturated = false;
};
// The values of the rectangle (x0, y0, width, height) of an 8-bit sRGB picture `stride` pixels wide.
CellValues cell_values(const uint8_t* rgb, int stride, int x0, int y0, int width, int height);

// Feed pictures of one size in order; 8-bit sRGB, three bytes a pixel, rows top to bottom.
class Analyser {
public:
    Analyser(int width, int height, const Geometry& geometry);
    void add(const uint8_t* rgb);
    const Report& report() const { return report_; }
    // Marks (1, row by row, `cells` resized) every cell of the grid that lies in a field placement
    // with at least `min_changes` changes of one kind in the window of the last picture added.
    void mark_flashing(int min_changes, std::vector<uint8_t>& cells) const;
    // Whether `cell` (row by row) showing `values` in the next picture would complete a change:
    // +1 up, -1 down (of luminance, else of red), 0 none.
    int completes_change(std::size_t cell, const CellValues& values) const;
    // The luminance a cell may show next without completing a luminance change: above `above` and
    // below `below`.
    void luminance_band(std::size_t cell, double& above, double& below) const;
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    struct Tracker {
        int direction = 0;             // of the last change: +1, -1, 0 before the first
        double low = 0, high = 0;      // extremes before the first change
        bool low_red = false, high_red = false;
        double extreme = 0;            // since the last change
        bool extreme_red = false;
        uint64_t ups = 0, downs = 0;   // bit i: a change i pictures ago
        double recent[CONCURRENT_PICTURES + 1] = {};  // the values of the last pictures, by picture
    };
    struct Field {
        int direction = 0;
        uint64_t changes = 0;
    };
    template <class Qualifies>
    static bool step(Tracker& t, double x, bool red, Qualifies qualifies);
    int count_fields(const std::vector<Tracker>& cells, std::vector<Field>& fields, double change);

    int width_, height_;
    Geometry geometry_;
    int columns_, rows_;  // cells
    std::vector<Tracker> luminance_, red_;
    std::vector<CellValues> values_;
    std::vector<int> up_sums_, down_sums_;
    std::vector<double> moved_sums_;
    std::vector<Field> luminance_fields_, red_fields_;
    Report report_;
};

// An 8-bit sRGB channel value in linear light (0..1).
double srgb_to_linear(uint8_t value);

// The report in words: every failing second with its pictures and flash counts, and the worst.
std::string describe(const Report& report);

}  // namespace tesmarak::flash
