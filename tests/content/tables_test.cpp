/*
 * Checks the precomputed sine, screen and sphere tables against hand-worked values, then the polar
 * and sphere tables entry by entry against each pixel's own calculation. The Tables fixture builds
 * the shared globals once and its tests only read them. The ContentState tests work on the same
 * globals, so they build and reset for themselves; they compare two ways of building the screen
 * tables and check that a reset returns the tables to zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "content/content.h"

namespace tesmarak {
namespace {

// SetUpTestSuite runs once for the whole suite, so the tests share one build and must not change a
// table.
class Tables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reset_content_state();
        build_sine_tables();
        build_screen_tables();
    }
    static void TearDownTestSuite() { reset_content_state(); }
};

TEST_F(Tables, SineAndCosineUseTheShortPi) {
    // Entries are 256 times the sine or cosine, with 256 steps to a turn, rounded to the nearest:
    // step 2 gives 256 * sin(2 * 2pi / 256) = 12.56, stored as 13.
    const int sine_start[8] = {0, 6, 13, 19, 25, 31, 38, 44};
    const int cosine_start[8] = {256, 256, 256, 255, 255, 254, 253, 252};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sine_table.values[i], sine_start[i]) << i;
        EXPECT_EQ(cosine_table.values[i], cosine_start[i]) << i;
    }
    struct Case {
        int i, sine, cosine;
    };
    // 229 and 230 sit just past a half (-157.5002, -152.500002); the exact pi would give -157, -152.
    const Case cases[] = {{64, 256, 0}, {128, 0, -256}, {192, -256, 0}, {229, -158, 202}, {230, -153, 206}};
    for (const Case& c : cases) {
        EXPECT_EQ(sine_table.values[c.i], c.sine) << c.i;
        EXPECT_EQ(cosine_table.values[c.i], c.cosine) << c.i;
    }
}

struct ScreenCase {
    const char* name;
    const ScreenTable* table;
    int px, py;
    int expected;
};

TEST_F(Tables, ScreenTableEntries) {
    // Coordinates count from (160, 120), and results wrap to a byte. Pixel (0, 0) is (-160, -120):
    // the radius is 200, the depth 6912 / 200 = 34.56 rounds to 35, and the double angle -203.6
    // rounds to -204, which wraps to 52.
    const ScreenCase cases[] = {
        {"radius", &radius_table, 160, 120, 0},
        {"radius", &radius_table, 0, 0, 200},
        {"radius", &radius_table, 160, 0, 120},
        {"radius", &radius_table, 319, 239, 199},  // last entry: (159, 119), 198.6
        {"double angle", &double_angle_table, 160, 120, 0},
        {"double angle", &double_angle_table, 0, 0, 52},
        {"double angle", &double_angle_table, 159, 120, 0},  // atan2(0, -1) = pi gives 256
        {"double angle", &double_angle_table, 160, 0, 128},
        {"depth", &depth_table, 160, 120, 0},  // copied from x = -1: 6912 / 1 wraps to 0
        {"depth", &depth_table, 0, 0, 35},
        {"depth", &depth_table, 160, 0, 58},  // copied from x = -1, y = -120
        {"depth", &depth_table, 161, 120, 0},
        {"ripple", &ripple_table, 160, 120, 32},
        {"ripple", &ripple_table, 159, 120, 184},
        {"ripple", &ripple_table, 161, 120, 184},
        {"ripple", &ripple_table, 0, 0, 217},
        {"ripple", &ripple_table, 160, 0, 239},
        {"angle", &angle_table, 160, 120, 0},
        {"angle", &angle_table, 159, 120, 128},
        {"angle", &angle_table, 0, 0, 154},
        {"angle", &angle_table, 160, 0, 192},
    };
    for (const ScreenCase& c : cases)
        EXPECT_EQ(c.table->entries[c.py * 320 + c.px], c.expected) << c.name << " at " << c.px << "," << c.py;
}

TEST_F(Tables, SphereTablesHoldTheTracedRays) {
    struct Case {
        int px, py;
        int latitude, longitude;
    };
    const Case cases[] = {
        {0, 0, 40, 217},     {160, 0, 249, 128},  // latitude -7 wrapped
        {319, 0, 40, 40},    {160, 100, 62, 128},  {160, 148, 128, 128}, {0, 239, 188, 217},
        {160, 239, 234, 128}, {319, 239, 188, 40},
    };
    for (const Case& c : cases) {
        // The trace and the table are both held to the written value, so an error they share
        // cannot pass here.
        const SpherePixel s = trace_sphere_pixel(c.px, c.py);
        EXPECT_EQ(s.latitude, c.latitude) << c.px << "," << c.py;
        EXPECT_EQ(s.longitude, c.longitude) << c.px << "," << c.py;
        EXPECT_EQ(sphere_latitude_table.entries[c.py * 320 + c.px], c.latitude) << c.px << "," << c.py;
        EXPECT_EQ(sphere_longitude_table.entries[c.py * 320 + c.px], c.longitude) << c.px << "," << c.py;
    }
    // Every entry, the mirrored right half included, is the traced ray of its own pixel.
    for (int py = 0; py < 240; ++py)
        for (int px = 0; px < 320; ++px) {
            const SpherePixel s = trace_sphere_pixel(px, py);
            // ASSERT stops at the first wrong pixel instead of reporting up to 76800 of them.
            ASSERT_EQ(sphere_latitude_table.entries[py * 320 + px], s.latitude) << px << "," << py;
            ASSERT_EQ(sphere_longitude_table.entries[py * 320 + px], s.longitude) << px << "," << py;
        }
}

// Every entry of the radius, angle, double-angle and depth tables is what its own pixel gives on
// its own (the build takes most of them through mirrors about the centre).
TEST_F(Tables, PolarTablesHoldEachPixelsOwnValues) {
    // Rounds, then goes through int64_t so that the mask wraps negative and large values alike:
    // -102 gives 154, and 6912, which is 27 * 256, gives 0. A direct cast of such a double to
    // uint8_t would be undefined.
    const auto byte = [](double v) { return static_cast<int>(static_cast<int64_t>(std::nearbyint(v)) & 0xFF); };
    for (int py = 0; py < 240; ++py)
        for (int px = 0; px < 320; ++px) {
            const int x = px - 160, y = py - 120, i = py * 320 + px;
            const double angle = std::atan2(y, x);
            ASSERT_EQ(radius_table.entries[i], byte(std::sqrt(x * x + y * y))) << px << "," << py;
            // The two angle tables use different short values of pi, 3.141592 here and 6.284 for a
            // full turn below, and these expressions have to keep them to round the same way.
            ASSERT_EQ(double_angle_table.entries[i], byte(angle * 256.0 * (1.0 / 3.141592))) << px << "," << py;
            ASSERT_EQ(angle_table.entries[i], byte(angle * (256.0 / 6.284))) << px << "," << py;
            // The depth formula divides by x, so column 160 has no value of its own and must
            // repeat column 159.
            if (x != 0)
                ASSERT_EQ(depth_table.entries[i], byte(std::cos(angle) * 6912.0 / x)) << px << "," << py;
            else
                ASSERT_EQ(depth_table.entries[i], depth_table.entries[i - 1]) << px << "," << py;
        }
}

// The patterns around the centre: the angle tables turn once (twice) per turn, the radius grows.
TEST_F(Tables, CentreRelativeSymmetry) {
    // Stopping at 119 keeps row 120 + x within the last row, 239.
    for (int x = 1; x < 120; ++x) {
        const int right = 120 * 320 + 160 + x;
        const int below = (120 + x) * 320 + 160;
        EXPECT_EQ(radius_table.entries[right], x);
        EXPECT_EQ(radius_table.entries[below], x);
        EXPECT_EQ(angle_table.entries[right], 0);
        EXPECT_EQ(angle_table.entries[below], 64);  // quarter turn: round(pi/2 * 256/6.284)
        EXPECT_EQ(double_angle_table.entries[below], 128);
    }
}

TEST(ContentState, ResetClearsEveryTable) {
    build_sine_tables();
    build_screen_tables();
    // Nonzero sizes, so that the zeros after the reset prove it touched them.
    view_width = 320;
    view_height = 200;
    reset_content_state();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(sine_table.values[i], 0);
        ASSERT_EQ(cosine_table.values[i], 0);
    }
    for (const ScreenTable* t : {&radius_table, &angle_table, &double_angle_table, &depth_table, &ripple_table,
                                 &sphere_latitude_table, &sphere_longitude_table})
        for (uint8_t v : t->entries) ASSERT_EQ(v, 0);
    EXPECT_EQ(view_width, 0);
    EXPECT_EQ(view_height, 0);
}

// The tables built on their own thread are the banded build's, views included; abandoning a
// build that has ended changes nothing.
TEST(ContentState, TablesBuiltOnTheirOwnThreadAreTheSame) {
    reset_content_state();
    build_screen_tables();
    const auto tables = {&radius_table, &angle_table, &double_angle_table, &depth_table, &ripple_table,
                         &sphere_latitude_table, &sphere_longitude_table};
    const auto views = {&sphere_view, &ripple_view, &tunnel_view, &polar_view};
    // Full copies, because the reset below wipes the globals they were taken from.
    std::vector<ScreenTable> built_tables;
    std::vector<QuadrantView> built_views;
    for (const ScreenTable* t : tables) built_tables.push_back(*t);
    for (const QuadrantView* v : views) built_views.push_back(*v);

    reset_content_state();
    // The comparison must come after finish_screen_tables, since until then the other thread may
    // still be writing the tables.
    start_screen_tables();
    finish_screen_tables();
    abandon_screen_tables();
    std::size_t k = 0;
    // k has already moved on when the message is built, so the label counts tables from 1.
    for (const ScreenTable* t : tables) EXPECT_EQ(std::memcmp(t, &built_tables[k++], sizeof *t), 0) << k;
    k = 0;
    for (const QuadrantView* v : views) EXPECT_EQ(std::memcmp(v, &built_views[k++], sizeof *v), 0) << k;
    reset_content_state();
}

}  // namespace
}  // namespace tesmarak
