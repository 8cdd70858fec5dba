#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "object3d/object3d.h"
#include "pseudo_random_texture.h"

namespace tesmarak {
namespace {

int grid_index(int column, int row) { return row * TUNNEL_GRID_COLUMNS + column; }

class Tunnel : public ::testing::Test {
protected:
    void SetUp() override { build_shade_table(); }
    void TearDown() override { reset_object3d_state(); }
    std::unique_ptr<Texture32> texture_ = std::make_unique<Texture32>();
    std::unique_ptr<Frame32> frame_ = std::make_unique<Frame32>();
};

// Floating-point evaluation order may tip a rounding, so each value may be off by one.
TEST_F(Tunnel, GridValuesLookingDownTheAxis) {
    render_tunnel_background(0, 0, 0, 0, 0, 0, *texture_, *frame_);
    struct Case {
        int column, row;
        int32_t u, v, shade;
    };
    const Case cases[] = {
        {0, 0, 82, 204, 48}, {20, 0, 136, 128, 33}, {40, 0, 82, 53, 48}, {0, 25, 91, 218, 45},
        {20, 15, 64, 0, 63},  // straight along the axis: q taken as 1, s = 256, shade clamped
    };
    for (const Case& c : cases) {
        const int i = grid_index(c.column, c.row);
        EXPECT_NEAR(tunnel_grid.u[i], c.u, 1) << c.column << ", " << c.row;
        EXPECT_NEAR(tunnel_grid.v[i], c.v, 1) << c.column << ", " << c.row;
        EXPECT_NEAR(tunnel_grid.shade[i], c.shade, 1) << c.column << ", " << c.row;
    }
    EXPECT_EQ(tunnel_grid.shade[grid_index(20, 15)], 63);
}

TEST_F(Tunnel, GridStaysInRangeWhereverTheViewTurns) {
    // The object scene's views, every fifth frame of its first thousand, and a target off the axis.
    Camera view{0, 0, 570, 0, 0, -256, 0, 0, 0, 0, 0, 0};
    float ox = 0, oy = 0, oz = 0;
    int checked = 0;
    for (int frame = 0; frame < 1000; ++frame) {
        update_camera(view, ox, oy, oz);
        ox += 0.0348888f;
        oy += 0.0174444f;
        oz += 0.0523332f;
        if (frame % 5) continue;
        render_tunnel_background(frame % 2 ? 37 : 0, frame % 3 ? -20 : 0, frame % 7 ? 500 : 0, view.angle_x,
                                 view.angle_y, view.angle_z, *texture_, *frame_);
        for (int i = 0; i < TUNNEL_GRID_COLUMNS * TUNNEL_GRID_ROWS; ++i) {
            ASSERT_GE(tunnel_grid.shade[i], 0);
            ASSERT_LE(tunnel_grid.shade[i], 63);
            ASSERT_GE(tunnel_grid.v[i], 0);
            ASSERT_LE(tunnel_grid.v[i], 256);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 200 * 41 * 26);
}

// The grid as the tracing of each point on its own gives it, in plain scalar arithmetic with
// atan2 called for every point: the renderer traces points in pairs and reads most wall angles
// from the table kept at loading, and neither may change a bit. Over the object scene's views,
// with the target on the axis (where the table serves) and off it.
struct TracedPoint {
    int32_t u, v, shade;
};
TracedPoint trace_point(int column, int row, int32_t tx, int32_t ty, int32_t tz, float ax, float ay, float az) {
    float d[3] = {static_cast<float>(-160 + 8 * column), static_cast<float>(-120 + 8 * row), 256.0f};
    rotate_direction(d, ax, ay, az);
    const double k = 1.0 / std::sqrt(double{d[0]} * d[0] + double{d[1]} * d[1] + double{d[2]} * d[2]);
    const float dx = static_cast<float>(d[0] * k), dy = static_cast<float>(d[1] * k), dz = static_cast<float>(d[2] * k);
    float q = static_cast<float>(double{dx} * dx + double{dy} * dy);
    if (q == 0.0f) q = 1.0f;
    const double s = static_cast<float>(std::sqrt(65536.0 / q));
    const auto low32 = [](double x) { return static_cast<int32_t>(static_cast<uint32_t>(std::llrint(x))); };
    const int32_t px = low32(s * dx + static_cast<float>(tx)), py = low32(s * dy + static_cast<float>(ty));
    const int32_t pz = low32(s * dz + static_cast<float>(tz));
    const auto shade = static_cast<int32_t>(std::lrint(20000.0 / s));
    const double angle = std::fabs(std::atan2(double(py), double(px)));
    return {static_cast<int32_t>(static_cast<uint32_t>(pz) >> 2),
            static_cast<int32_t>(std::lrint(angle * 256.0 * 0.31831927423205475)), shade > 63 ? 63 : shade};
}

TEST_F(Tunnel, GridIsEachPointTracedOnItsOwn) {
    build_wall_angle_table();
    Camera view{0, 0, 570, 0, 0, -256, 0, 0, 0, 0, 0, 0};
    float ox = 0, oy = 0, oz = 0;
    for (int frame = 0; frame < 400; ++frame) {
        update_camera(view, ox, oy, oz);
        ox += 0.0348888f;
        oy += 0.0174444f;
        oz += 0.0523332f;
        if (frame % 4) continue;
        const int32_t tx = frame % 8 ? 0 : 3, ty = frame % 12 ? 0 : -2, tz = frame % 20 ? 0 : 700;
        render_tunnel_background(tx, ty, tz, view.angle_x, view.angle_y, view.angle_z, *texture_, *frame_);
        for (int r = 0; r < TUNNEL_GRID_ROWS; ++r)
            for (int c = 0; c < TUNNEL_GRID_COLUMNS; ++c) {
                const TracedPoint p = trace_point(c, r, tx, ty, tz, view.angle_x, view.angle_y, view.angle_z);
                const int i = grid_index(c, r);
                ASSERT_EQ(tunnel_grid.u[i], p.u) << "frame " << frame << ", point " << c << ", " << r;
                ASSERT_EQ(tunnel_grid.v[i], p.v) << "frame " << frame << ", point " << c << ", " << r;
                ASSERT_EQ(tunnel_grid.shade[i], p.shade) << "frame " << frame << ", point " << c << ", " << r;
            }
    }
}

// Texels with distinct bytes (and junk in byte 3, which must not show) against the levels 22 to
// 63: each pixel must be its texel's bytes 0 to 2 through the shade table, over the frame's byte 3.
TEST_F(Tunnel, GridFillShowsEachCellsValuesOneEighthOnAndKeepsByteThree) {
    uint32_t seed = 99;
    for (uint32_t& t : texture_->texels) {
        seed = seed * 1103515245u + 12345u;
        t = seed;
    }
    const auto shaded = [](uint32_t texel, int level, uint32_t under) {
        const uint8_t* row = shade_table.entries + level * 256;
        return (under & 0xFF000000u) | row[texel & 0xFF] | uint32_t{row[texel >> 8 & 0xFF]} << 8 |
               uint32_t{row[texel >> 16 & 0xFF]} << 16;
    };

    // u rises 8 texels a column, v 8 a row; the level rises 1 a column and alternates by row. The
    // second layout starts u where the axial position -1024 puts it, (uint32)(-1024) >> 2: after
    // u << 6 wraps, that acts as u = -256.
    struct Layout {
        uint32_t u_base;
        int u_acts_as;
    };
    for (const Layout layout : {Layout{0u, 0}, Layout{0x3FFFFF00u, -256}}) {
        const uint32_t u_base = layout.u_base;
        auto grid = std::make_unique<TunnelGrid>();
        for (int r = 0; r < TUNNEL_GRID_ROWS; ++r)
            for (int c = 0; c < TUNNEL_GRID_COLUMNS; ++c) {
                grid->u[grid_index(c, r)] = static_cast<int32_t>(u_base + 8u * static_cast<uint32_t>(c));
                grid->v[grid_index(c, r)] = 8 * r;
                grid->shade[grid_index(c, r)] = 22 + c + r % 2;
            }
        const auto under = [](int i) { return static_cast<uint32_t>(i % 251) << 24 | 0xABCDEFu; };
        for (int i = 0; i < VIEW3D_PIXELS; ++i) frame_->pixels[i] = under(i);
        draw_tunnel_grid(*grid, *texture_, *frame_);
        for (int y = 0; y < VIEW3D_HEIGHT; ++y)
            for (int x = 0; x < VIEW3D_WIDTH; ++x) {
                // Pixel (x, y) shows its cell's values (x % 8 + 1) / 8 across and (y % 8 + 1) / 8 down.
                const int i = x % 8, j = y % 8, cell_column = x / 8, cell_row = y / 8;
                const int level =
                    22 + (cell_row % 2 == 0 ? cell_column + (i + j + 2) / 8 : cell_column + (i >= j ? 1 : 0));
                // u and v add up into one 16-bit index, so u carries into v.
                const int index = (layout.u_acts_as + x + 1 + ((y + 1) << 8)) & 0xFFFF;
                const int p = y * VIEW3D_WIDTH + x;
                ASSERT_EQ(frame_->pixels[p], shaded(texture_->texels[index], level, under(p))) << x << ", " << y;
            }
    }
}

TEST_F(Tunnel, PresentPacksBytesIntoRgb565TwentyRowsDown) {
    struct Case {
        uint32_t pixel;
        uint16_t word;
    };
    const Case cases[] = {
        {0x000000FFu, 0xF800}, {0x00FF0000u, 0x001F}, {0x0000FF00u, 0x07E0},
        {0x00563412u, 0x11AA}, {0xFF563412u, 0x11AA},  // byte 3 plays no part
        {0x00070307u, 0x0000},                          // bits below each field's width are dropped
    };
    auto display = std::make_unique<uint16_t[]>(SCREEN_PIXELS);
    std::fill(display.get(), display.get() + SCREEN_PIXELS, uint16_t{0x5A5A});
    for (int i = 0; i < VIEW3D_PIXELS; ++i) frame_->pixels[i] = cases[i % std::size(cases)].pixel;
    present_frame32(*frame_, display.get());
    for (int row = 0; row < SCREEN_HEIGHT; ++row)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const uint16_t got = display[row * SCREEN_WIDTH + x];
            if (row < 20 || row >= 220) {
                ASSERT_EQ(got, 0x5A5A) << "row " << row;
            } else {
                const int p = (row - 20) * VIEW3D_WIDTH + x;
                ASSERT_EQ(got, cases[p % std::size(cases)].word) << "pixel " << p;
            }
        }
}

// The straight-to-RGB565 tunnel and texture give the words present_frame32 makes of the 32-bit
// frame and texels, from traced grids of several views over a pseudo-random texture.
TEST_F(Tunnel, Rgb565PathsGiveThePresentedWords) {
    testing::fill_pseudo_random(*texture_, 7);
    auto texture_565 = std::make_unique<Texture565>();
    convert_texture_565(*texture_, *texture_565);
    auto display = std::make_unique<uint16_t[]>(SCREEN_PIXELS);
    auto picture = std::make_unique<uint16_t[]>(VIEW3D_PIXELS);
    for (int k = 0; k < 65536; k += 320) {
        for (int i = 0; i < VIEW3D_WIDTH; ++i) frame_->pixels[i] = texture_->texels[(k + i) & 0xFFFF];
        present_frame32(*frame_, display.get());
        for (int i = 0; i < VIEW3D_WIDTH; ++i)
            ASSERT_EQ(texture_565->texels[(k + i) & 0xFFFF], display[20 * SCREEN_WIDTH + i]) << k + i;
    }
    for (int n = 0; n < 6; ++n) {
        const float a = 0.9f * static_cast<float>(n);
        trace_tunnel_grid(40 * n - 100, 17 * n, 1000 * n, a, -0.6f * a, 2.1f * a);
        draw_tunnel_grid(tunnel_grid, *texture_, *frame_);
        present_frame32(*frame_, display.get());
        std::fill(picture.get(), picture.get() + VIEW3D_PIXELS, uint16_t{0x5A5A});
        draw_tunnel_grid_565(tunnel_grid, *texture_, picture.get());
        ASSERT_TRUE(std::equal(picture.get(), picture.get() + VIEW3D_PIXELS, display.get() + 20 * SCREEN_WIDTH))
            << n;
    }
}

// The RGB565 fill carries u, v and the shade scaled within their lanes; whatever the grid holds,
// wrapping sums and steps, levels out of 0 to 63 included, it must give the words
// present_frame32 makes of draw_tunnel_grid's frame.
TEST_F(Tunnel, Rgb565FillMatchesTheFrameOnAnyGrid) {
    testing::fill_pseudo_random(*texture_, 11);
    auto display = std::make_unique<uint16_t[]>(SCREEN_PIXELS);
    auto picture = std::make_unique<uint16_t[]>(VIEW3D_PIXELS);
    auto grid = std::make_unique<TunnelGrid>();
    struct Range {
        uint32_t u_span, v_span, shade_span;  // values drawn from [base, base + span)
        int32_t u_base, v_base, shade_base;
    };
    const Range ranges[] = {
        {0, 0, 0, 0, 0, 0},                                        // every value random over 32 bits
        {1u << 12, 257, 64, -2048, 0, 0},                          // what tracing gives, u wrapping below 0
        {1u << 8, 1u << 10, 400, 0x7FFFFF80, -512, -150},          // u across 2^31, levels out of range
        {1u << 20, 1u << 16, 1u << 14, -(1 << 19), -(1 << 15), -(1 << 13)},  // steep steps
    };
    uint32_t seed = 5;
    const auto next = [&seed](uint32_t span, int32_t base) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed ^ seed >> 15;
        return static_cast<int32_t>((span ? r % span : r) + static_cast<uint32_t>(base));
    };
    for (const Range& range : ranges) {
        for (int i = 0; i < TUNNEL_GRID_COLUMNS * TUNNEL_GRID_ROWS; ++i) {
            grid->u[i] = next(range.u_span, range.u_base);
            grid->v[i] = next(range.v_span, range.v_base);
            grid->shade[i] = next(range.shade_span, range.shade_base);
        }
        draw_tunnel_grid(*grid, *texture_, *frame_);
        present_frame32(*frame_, display.get());
        draw_tunnel_grid_565(*grid, *texture_, picture.get());
        for (int p = 0; p < VIEW3D_PIXELS; ++p)
            ASSERT_EQ(picture[p], display[20 * SCREEN_WIDTH + p]) << "range " << &range - ranges << ", pixel " << p;
    }
}

}  // namespace
}  // namespace tesmarak
