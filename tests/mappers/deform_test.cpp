#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The grid point by point as defined: the four waves and the rotation at every point.
void plain_grid(float angle, float a, float b, float c, DeformGrid& u, DeformGrid& v, int cols, int rows) {
    const double ca = static_cast<float>(std::cos(static_cast<double>(angle)));
    const double sa = static_cast<float>(std::sin(static_cast<double>(angle)));
    const double k = 3.1415 / c;
    int n = 0;
    for (int i = 0; i <= rows; ++i) {
        const double y = -(rows >> 1) * 8 + i * 8;
        const float y_sum = static_cast<float>(std::cos(y * k + b) + std::cos(1.5 * y * k - a));
        const float y_sin = static_cast<float>(y * sa), y_cos = static_cast<float>(y * ca);
        for (int j = 0; j <= cols; ++j, ++n) {
            const double x = -(cols >> 1) * 8 + j * 8;
            const double z = 256.0 + 40.0 * ((std::sin(x * k + a) + std::sin(0.5 * x * k - c)) + y_sum);
            u.values[n] = static_cast<int32_t>(std::nearbyint((256.0 * (x * ca - y_sin) / z + 128.0) * 65536.0));
            v.values[n] = static_cast<int32_t>(std::nearbyint((256.0 * (x * sa + y_cos) / z + 128.0) * 65536.0));
        }
    }
}

// The column waves taken once per column give the same points as the waves at every point.
TEST(DeformGrid, MatchesThePointByPointWaves) {
    struct Case {
        float angle, a, b, c;
        int cols, rows;
    };
    const Case cases[] = {{109.91728f, 109.91728f, 111.91586f, 1.9985869f, 40, 30},
                          {110.5f, 110.5f, 112.52f, 2.027f, 40, 30},
                          {0.3f, -1.2f, 4.0f, 1.973f, 21, 13},
                          {-2.0f, 0.5f, 0.25f, 3.5f, 7, 4}};
    for (const Case& c : cases) {
        auto u = std::make_unique<DeformGrid>(), v = std::make_unique<DeformGrid>();
        auto want_u = std::make_unique<DeformGrid>(), want_v = std::make_unique<DeformGrid>();
        compute_deform_grid(c.angle, c.a, c.b, c.c, *u, *v, c.cols, c.rows);
        plain_grid(c.angle, c.a, c.b, c.c, *want_u, *want_v, c.cols, c.rows);
        for (int n = 0; n < (c.cols + 1) * (c.rows + 1); ++n) {
            ASSERT_EQ(u->values[n], want_u->values[n]) << c.angle << " point " << n;
            ASSERT_EQ(v->values[n], want_v->values[n]) << c.angle << " point " << n;
        }
    }
}

// The frame pixel by pixel as defined, from the palettes themselves.
void plain_render(Frame16& frame, const PlasmaMap& m1, const PlasmaMap& m2, const Palette& p1, const Palette& p2,
                  int cols, int rows, const DeformGrid& ug, const DeformGrid& vg, int scroll) {
    const int w = 320 / cols, h = 240 / rows;
    const int sx = static_cast<int>(std::lround(std::log2(w))), sy = static_cast<int>(std::lround(std::log2(h)));
    const uint32_t s = static_cast<uint32_t>(scroll);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int r = 0; r < h; ++r)
                for (int p = 0; p < w; ++p) {
                    const auto at = [&](const DeformGrid& g) {
                        const int n = i * (cols + 1) + j;
                        uint32_t left = uint32_t(g.values[n]), right = uint32_t(g.values[n + 1]);
                        const uint32_t left_step = uint32_t(int32_t(uint32_t(g.values[n + cols + 1]) - left) >> sy);
                        const uint32_t right_step = uint32_t(int32_t(uint32_t(g.values[n + cols + 2]) - right) >> sy);
                        left += uint32_t(r) * left_step;
                        right += uint32_t(r) * right_step;
                        return int32_t(left + uint32_t(p) * uint32_t(int32_t(right - left) >> sx));
                    };
                    const uint32_t row = uint32_t(at(vg) >> 8), col = uint32_t(at(ug) >> 16);
                    const Rgb& c1 = p1.entries[m1.values[((row + s) & 0xFF00) | ((col + s) & 0xFF)]];
                    const Rgb& c2 = p2.entries[m2.values[((row - s) & 0xFF00) | ((col - s) & 0xFF)]];
                    frame.pixels[(i * h + r) * 320 + j * w + p] = testing::pack(
                        (c1.r + c2.r) >> 1, (c1.g + c2.g) >> 1, (c1.b + c2.b) >> 1);
                }
}

// The renderer gives the plain rule's pixels on noise maps and turned, bulging grids: blocks of
// 8 x 8 and of other sizes, scrolls of both signs, two pairs of palettes one after the other, and
// windows of rows that cut through blocks or reach past the frame, outside which nothing changes.
TEST(DeformRender, MatchesThePixelByPixelRule) {
    auto m1 = std::make_unique<PlasmaMap>(), m2 = std::make_unique<PlasmaMap>();
    uint32_t seed = 12345;
    for (int k = 0; k < 65536; ++k) {
        seed = seed * 1103515245u + 12345u;
        m1->values[k] = uint8_t(seed >> 16);
        m2->values[k] = uint8_t(seed >> 24);
    }
    Palette pa{}, pb{}, pc{};
    for (int i = 0; i < 256; ++i) {
        pa.entries[i] = Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
        pb.entries[i] = Rgb{uint8_t(i * 5), uint8_t(i / 2), uint8_t(200)};
        pc.entries[i] = Rgb{uint8_t(255), uint8_t(i * 11), uint8_t(i ^ 0x5A)};
    }
    Palette pd = pa;  // one entry apart from pa, late in the palette
    pd.entries[201] = Rgb{1, 2, 3};
    struct Case {
        int cols, rows, scroll, first_row, end_row;
        const Palette *p1, *p2;
    };
    const Case cases[] = {{40, 30, 30, 0, 240, &pa, &pb},      {40, 30, 30, 0, 240, &pd, &pb},
                          {40, 30, 1411, 28, 212, &pa, &pb},
                          {40, 30, -77, 3, 13, &pc, &pb},      {40, 30, 5, -20, 300, &pb, &pa},
                          {20, 15, 99, 0, 240, &pa, &pc},      {20, 15, -3, 17, 200, &pa, &pc},
                          {32, 24, 2147483647, 1, 239, &pb, &pb}, {40, 30, 8, 100, 100, &pa, &pb}};
    auto ug = std::make_unique<DeformGrid>(), vg = std::make_unique<DeformGrid>();
    for (const Case& c : cases) {
        compute_deform_grid(109.9f + float(c.scroll % 7), 109.9f, 111.9f, 1.9985869f, *ug, *vg, c.cols, c.rows);
        auto want = testing::sentinel_frame();
        plain_render(*want, *m1, *m2, *c.p1, *c.p2, c.cols, c.rows, *ug, *vg, c.scroll);
        auto got = testing::sentinel_frame();
        render_deform_rows(*got, *m1, *m2, *c.p1, *c.p2, c.cols, c.rows, *ug, *vg, c.scroll, c.first_row,
                           c.end_row);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const bool drawn = y >= c.first_row && y < c.end_row;
                ASSERT_EQ(got->pixels[y * 320 + x], drawn ? want->pixels[y * 320 + x] : SENTINEL)
                    << c.cols << "x" << c.rows << " scroll " << c.scroll << " at " << x << "," << y;
            }
        auto whole = testing::sentinel_frame();
        render_deform_grid(*whole, *m1, *m2, *c.p1, *c.p2, c.cols, c.rows, *ug, *vg, c.scroll);
        ASSERT_TRUE(std::equal(std::begin(whole->pixels), std::end(whole->pixels), std::begin(want->pixels)))
            << c.cols << "x" << c.rows << " scroll " << c.scroll;
    }
}

}  // namespace
}  // namespace tesmarak
