#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "effects/effects.h"
#include "fixtures.h"

namespace tesmarak {
namespace {

using testing::SENTINEL;

constexpr int COLS = 40, ROWS = 30;

int point(int x, int y) { return (y / 8 + 15) * 41 + (x / 8 + 20); }

TEST(DeformGrid, PointsOfTheUnturnedGrid) {
    auto u = std::make_unique<DeformGrid>();
    auto v = std::make_unique<DeformGrid>();
    compute_deform_grid(0.0f, 0.0f, 0.0f, 2.0f, *u, *v, COLS, ROWS);
    struct Case {
        int x, y;
        int32_t u, v;
    };
    const Case cases[] = {
        {0, 0, 8388608, 8388608},       {8, 0, 8836573, 8388608},       {0, 8, 8388608, 8836556},
        {-160, -120, -563384, 1674614}, {160, 120, 17354641, 15113133},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u->values[point(c.x, c.y)], c.u) << c.x << "," << c.y;
        EXPECT_EQ(v->values[point(c.x, c.y)], c.v) << c.x << "," << c.y;
    }
}

TEST(DeformGrid, TurningRotatesTheCoordinates) {
    auto u = std::make_unique<DeformGrid>();
    auto v = std::make_unique<DeformGrid>();
    // A quarter turn moves the point (8, 0) to (0, 8) on the map, about the centre 128.
    compute_deform_grid(1.5707964f, 0.0f, 0.0f, 2.0f, *u, *v, COLS, ROWS);
    EXPECT_EQ(u->values[point(8, 0)], 8388608);
    EXPECT_EQ(v->values[point(8, 0)], 8836573);
}

// Palettes that make a map value readable from the pixel: red holds its high nibble and green its
// low nibble, once averaged with an all-black palette.
struct Decoder {
    Palette reading, black;
    Decoder() {
        for (int i = 0; i < 256; ++i) {
            reading.entries[i] = Rgb{static_cast<uint8_t>(i & 0xF0), static_cast<uint8_t>((i & 0x0F) << 3), 0};
            black.entries[i] = Rgb{0, 0, 0};
        }
    }
    static int value(uint16_t pixel) { return (pixel >> 11) << 4 | ((pixel >> 5) & 15); }
};

struct Maps {
    PlasmaMap columns, rows;  // each value is the map column or row of its place
    Maps() {
        for (int k = 0; k < 65536; ++k) {
            columns.values[k] = static_cast<uint8_t>(k & 255);
            rows.values[k] = static_cast<uint8_t>(k >> 8);
        }
    }
};

struct Reading {
    int column1, row1, column2, row2;
};

// Map places read by a frame whose grid holds one u and one v everywhere.
Reading read_places(int32_t u, int32_t v, int scroll) {
    const auto maps = std::make_unique<Maps>();
    const auto decoder = std::make_unique<Decoder>();
    auto ug = std::make_unique<DeformGrid>();
    auto vg = std::make_unique<DeformGrid>();
    std::fill(std::begin(ug->values), std::end(ug->values), u);
    std::fill(std::begin(vg->values), std::end(vg->values), v);
    auto frame = testing::sentinel_frame();
    Reading r{};
    int* fields[4] = {&r.column1, &r.row1, &r.column2, &r.row2};
    for (int which = 0; which < 4; ++which) {
        const bool second = which >= 2;
        const PlasmaMap& map = which % 2 == 0 ? maps->columns : maps->rows;
        render_deform_grid(*frame, map, map, second ? decoder->black : decoder->reading,
                           second ? decoder->reading : decoder->black, COLS, ROWS, *ug, *vg, scroll);
        // One grid value everywhere: every pixel reads the same place.
        const uint16_t first = frame->pixels[0];
        EXPECT_TRUE(std::all_of(std::begin(frame->pixels), std::end(frame->pixels),
                                [first](uint16_t p) { return p == first; }));
        *fields[which] = Decoder::value(first);
    }
    return r;
}

// The scroll adds whole columns but only 1/256 of a row, with opposite signs for the two maps.
TEST(DeformRender, MapPlacesOfTheScroll) {
    struct Case {
        int32_t u, v;
        int scroll;
        Reading expected;
    };
    const Case cases[] = {
        {-563384, 128 << 16, 0, {247, 128, 247, 128}},  // -8.6 takes column 247
        {10 << 16, (20 << 16) + 0xFF00, 1, {11, 21, 9, 20}},
        {10 << 16, (20 << 16) + 0xFF00, 300, {54, 22, 222, 19}},
        {(200 << 16) + 0xFFFF, (3 << 16) + 0x0100, -5, {195, 2, 205, 3}},
    };
    for (const Case& c : cases) {
        const Reading r = read_places(c.u, c.v, c.scroll);
        EXPECT_EQ(r.column1, c.expected.column1) << c.u << " " << c.scroll;
        EXPECT_EQ(r.row1, c.expected.row1) << c.v << " " << c.scroll;
        EXPECT_EQ(r.column2, c.expected.column2) << c.u << " " << c.scroll;
        EXPECT_EQ(r.row2, c.expected.row2) << c.v << " " << c.scroll;
    }
}

// Grid points 8 map pixels apart step exactly: every pixel reads the map place under it.
TEST(DeformRender, WholeFrameStepsExactly) {
    const auto maps = std::make_unique<Maps>();
    const auto decoder = std::make_unique<Decoder>();
    auto ug = std::make_unique<DeformGrid>();
    auto vg = std::make_unique<DeformGrid>();
    for (int i = 0; i <= ROWS; ++i)
        for (int j = 0; j <= COLS; ++j) {
            ug->values[i * 41 + j] = j * 8 * 65536;
            vg->values[i * 41 + j] = i * 8 * 65536;
        }
    auto columns = testing::sentinel_frame();
    auto rows = testing::sentinel_frame();
    render_deform_grid(*columns, maps->columns, maps->columns, decoder->reading, decoder->black, COLS, ROWS, *ug, *vg,
                       0);
    render_deform_grid(*rows, maps->rows, maps->rows, decoder->black, decoder->reading, COLS, ROWS, *ug, *vg, 0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(Decoder::value(columns->pixels[y * 320 + x]), x & 255) << x << "," << y;
            ASSERT_EQ(Decoder::value(rows->pixels[y * 320 + x]), y) << x << "," << y;
        }
}

// Averaging the two palettes per channel, rounding down.
TEST(DeformRender, MixesBothPalettes) {
    const auto maps = std::make_unique<Maps>();
    auto p1 = std::make_unique<Palette>();
    auto p2 = std::make_unique<Palette>();
    for (int i = 0; i < 256; ++i) {
        p1->entries[i] = Rgb{200, 100, 13};
        p2->entries[i] = Rgb{57, 255, 0};
    }
    auto ug = std::make_unique<DeformGrid>();
    auto vg = std::make_unique<DeformGrid>();
    auto frame = testing::sentinel_frame();
    render_deform_grid(*frame, maps->columns, maps->rows, *p1, *p2, COLS, ROWS, *ug, *vg, 9);
    EXPECT_EQ(frame->pixels[12345], testing::pack(128, 177, 6));
}

// Angles far beyond a turn, a zero wavelength divisor and NaN phases give indefinite coordinates,
// which still address the maps inside their 8 bits: the whole frame is drawn.
TEST(DeformRender, DegenerateWavesStayInsideTheMaps) {
    const auto maps = std::make_unique<Maps>();
    const auto decoder = std::make_unique<Decoder>();
    auto ug = std::make_unique<DeformGrid>();
    auto vg = std::make_unique<DeformGrid>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float waves[][4] = {{1e30f, 0.0f, 0.0f, 0.0f}, {0.0f, nan, 0.0f, 2.0f}, {3e38f, -3e38f, 3e38f, 1e-38f}};
    for (const auto& w : waves) {
        compute_deform_grid(w[0], w[1], w[2], w[3], *ug, *vg, COLS, ROWS);
        auto frame = testing::sentinel_frame();
        render_deform_grid(*frame, maps->columns, maps->rows, decoder->reading, decoder->reading, COLS, ROWS, *ug, *vg,
                           2147483647);
        EXPECT_EQ(std::count(std::begin(frame->pixels), std::end(frame->pixels), SENTINEL), 0) << w[0] << " " << w[3];
    }
}

// Grids that do not fit, or no cells at all, draw nothing and leave the grids alone; a grid that
// fits but leaves blocks 0 pixels wide draws nothing.
TEST(DeformRender, UnusableGridSizesDoNothing) {
    const auto maps = std::make_unique<Maps>();
    const auto decoder = std::make_unique<Decoder>();
    auto ug = std::make_unique<DeformGrid>();
    auto vg = std::make_unique<DeformGrid>();
    struct Size {
        int cols, rows;
        bool fits;
    };
    const Size sizes[] = {{0, 30, false}, {40, 0, false}, {-4, 30, false}, {40, 31, false}, {1270, 1, false},
                          {634, 1, true}};
    for (const Size& size : sizes) {
        std::fill(std::begin(ug->values), std::end(ug->values), 99);
        compute_deform_grid(0.0f, 0.0f, 0.0f, 2.0f, *ug, *vg, size.cols, size.rows);
        EXPECT_EQ(std::all_of(std::begin(ug->values), std::end(ug->values), [](int32_t v) { return v == 99; }),
                  !size.fits)
            << size.cols << "x" << size.rows;
        auto frame = testing::sentinel_frame();
        render_deform_grid(*frame, maps->columns, maps->rows, decoder->reading, decoder->reading, size.cols,
                           size.rows, *ug, *vg, 0);
        EXPECT_TRUE(std::all_of(std::begin(frame->pixels), std::end(frame->pixels),
                                [](uint16_t p) { return p == SENTINEL; }))
            << size.cols << "x" << size.rows;
    }
}

}  // namespace
}  // namespace tesmarak
