// The flash analysis on small synthetic sequences whose answer is known: how often, how large,
// how bright, how red and where the flashing is.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <functional>
#include <string>
#include <vector>

#include "host/flash_analysis.h"

namespace tesmarak::flash {
namespace {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb BLACK{0, 0, 0}, WHITE{255, 255, 255};

// `seconds` of pictures of width x height; paint(n, x, y) gives the colour of pixel (x, y) in
// picture n. Cells of one pixel, fields of 32 x 32 cells, more than 256 cells (a quarter) flashing
// fail.
Report analyse(int width, int height, double seconds, const std::function<Rgb(int, int, int)>& paint) {
    Analyser analyser(width, height, cell_geometry(1, 32, 256));
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int n = 0; n < static_cast<int>(seconds * PICTURES_PER_SECOND); ++n) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = paint(n, x, y);
                uint8_t* p = &rgb[3 * static_cast<std::size_t>(y * width + x)];
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
        }
        analyser.add(rgb.data());
    }
    return analyser.report();
}

// On for the first `on` pictures of every `period`, after a second of `off`.
bool pulse(int n, int period, int on) { return n >= PICTURES_PER_SECOND && (n - PICTURES_PER_SECOND) % period < on; }

Rgb grey(int v) { return Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)}; }

struct Case {
    std::string name;
    std::function<Rgb(int, int, int)> paint;
    bool fails;
    double general, red;  // the worst second's counts
};

TEST(FlashAnalysis, CountsFlashesOfTheWholePicture) {
    const std::vector<Case> cases = {
        {"three a second", [](int n, int, int) { return pulse(n, 20, 10) ? WHITE : BLACK; }, false, 3, 0},
        {"four a second", [](int n, int, int) { return pulse(n, 15, 7) ? WHITE : BLACK; }, true, 4, 0},
        {"four, each a single picture", [](int n, int, int) { return pulse(n, 15, 1) ? WHITE : BLACK; }, true, 4, 0},
        {"thirty a second", [](int n, int, int) { return n % 2 ? WHITE : BLACK; }, true, 30, 0},
        // A fade from black to white over a second with a flicker of +-6 levels on it: one change.
        {"slow fade", [](int n, int, int) { return grey(std::clamp(n * 4 + (n % 2 ? 6 : -6), 0, 255)); }, false, 0.5, 0},
        // Steps of 0.0995 in luminance (levels 100 and 131), thirty times a second: no change counts.
        {"flicker under 0.1", [](int n, int, int) { return grey(n % 2 ? 131 : 100); }, false, 0, 0},
        // 0.1033 (levels 100 and 132) does.
        {"flicker over 0.1", [](int n, int, int) { return grey(n % 2 ? 132 : 100); }, true, 30, 0},
        // Between 0.85 and 1.0 the darker state is not below 0.8.
        {"bright flicker", [](int n, int, int) { return grey(n % 2 ? 255 : 237); }, false, 0, 0},
        // Saturated red against a grey of the same luminance (0.2126 and 0.2122): red flashes only.
        {"saturated red", [](int n, int, int) { return pulse(n, 12, 6) ? Rgb{255, 0, 0} : grey(127); }, true, 0, 5},
        // Pink (R / (R + G + B) = 0.70) against a grey of its luminance: neither.
        {"pink", [](int n, int, int) { return pulse(n, 12, 6) ? Rgb{255, 128, 128} : grey(165); }, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Report r = analyse(32, 32, 3, c.paint);
        EXPECT_EQ(!r.failing.empty(), c.fails) << c.name << "\n" << describe(r);
        EXPECT_EQ(r.worst.general, c.general) << c.name;
        EXPECT_EQ(r.worst.red, c.red) << c.name;
    }
}

// A white square flashing five times a second on black covers 256 cells (not above the
// threshold) or 257.
TEST(FlashAnalysis, AFlashCountsOnlyAboveAQuarterOfTheField) {
    for (const int extra : {0, 1}) {
        const Report r = analyse(48, 48, 3, [&](int n, int x, int y) {
            const bool inside = (x >= 8 && x < 24 && y >= 8 && y < 24) || (extra && x == 24 && y == 8);
            return inside && pulse(n, 12, 6) ? WHITE : BLACK;
        });
        EXPECT_EQ(!r.failing.empty(), extra == 1) << "area " << 256 + extra;
        EXPECT_EQ(r.worst.general, extra ? 5 : 0) << "area " << 256 + extra;
    }
}

// Two squares of 144 cells flash together, 288 cells in all: in two far corners no field holds
// more than one, side by side one field holds both.
TEST(FlashAnalysis, FlashesAreJudgedPerField) {
    for (const bool apart : {true, false}) {
        const Report r = analyse(128, 64, 3, [&](int n, int x, int y) {
            const auto in = [&](int x0, int y0) { return x >= x0 && x < x0 + 12 && y >= y0 && y < y0 + 12; };
            const bool inside = in(0, 0) || (apart ? in(116, 52) : in(14, 0));
            return inside && pulse(n, 12, 6) ? WHITE : BLACK;
        });
        EXPECT_EQ(r.failing.empty(), apart) << (apart ? "apart" : "side by side") << "\n" << describe(r);
    }
}

// The failing seconds name their pictures; a fine pattern moving across the picture, whose cells
// keep their mean, does not flash.
TEST(FlashAnalysis, ReportsTheFailingSecondsAndIgnoresAMovingPattern) {
    // Four flashes in second 2 only.
    const Report r = analyse(32, 32, 5, [](int n, int, int) { return n >= 120 && n < 180 && n % 15 < 7 ? WHITE : BLACK; });
    ASSERT_EQ(r.failing.size(), 2u) << describe(r);  // windows starting in seconds 1 and 2 hold all four
    EXPECT_EQ(r.worst.first, 120 - 7);                // the first window with the last change
    EXPECT_EQ(r.worst.general, 4);
    EXPECT_NE(describe(r).find("pictures 113 to 172"), std::string::npos) << describe(r);

    // Stripes two pixels wide moving a pixel a picture, measured in cells of four.
    Analyser analyser(64, 64, cell_geometry(4, 8, 16));
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (int n = 0; n < 180; ++n) {
        for (int i = 0; i < 64 * 64; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = ((i % 64 + n) / 2) % 2 ? 255 : 0;
        analyser.add(rgb.data());
    }
    EXPECT_TRUE(analyser.report().failing.empty()) << describe(analyser.report());
}

// The default viewing size: a 24-inch 16:9 screen's height, 29.9 cm, from 60 cm; its field and
// threshold on a 240-row picture, against the solid angles they stand for.
TEST(FlashAnalysis, DefaultViewingSize) {
    const Viewing v = default_viewing();
    EXPECT_NEAR(v.picture_height_cm, 29.89, 0.01);
    const Geometry g = geometry_for(v, 240);
    const double pixel_sr = std::pow(g.pixel_cm / v.distance_cm, 2);
    EXPECT_NEAR(g.threshold_px * pixel_sr, 0.006, 0.0001);
    EXPECT_NEAR(g.field_px * g.field_px * pixel_sr, 2 * std::numbers::pi * (1 - std::cos(5 * std::numbers::pi / 180)), 1e-6);
    EXPECT_EQ(g.cell, 4);
    EXPECT_EQ(g.field_cells, 19);
    EXPECT_NEAR(g.threshold_cells * 16, g.threshold_px, 1e-9);
}

}  // namespace
}  // namespace tesmarak::flash
