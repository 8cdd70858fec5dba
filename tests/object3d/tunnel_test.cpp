#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "object3d/object3d.h"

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

// A shade table whose entry (L, c) is c + L lets a pixel tell its level and texel apart:
// the texels hold u in byte 0, v in byte 1 and 0 in byte 2.
struct DecodedPixel {
    int u, v, level, byte3;
};
DecodedPixel decode(uint32_t p) {
    const int level = static_cast<int>(p >> 16 & 0xFF);
    return {static_cast<int>((p & 0xFF) - level) & 0xFF, static_cast<int>((p >> 8 & 0xFF) - level) & 0xFF, level,
            static_cast<int>(p >> 24)};
}

TEST_F(Tunnel, GridFillShowsEachCellsValuesOneEighthOnAndKeepsByteThree) {
    auto shades = std::make_unique<ShadeTable>();
    for (int level = 0; level < 64; ++level)
        for (int c = 0; c < 256; ++c) shades->entries[level * 256 + c] = static_cast<uint8_t>(c + level);
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t u = 0; u < 256; ++u) texture_->texels[v * 256 + u] = v << 8 | u;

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
                grid->shade[grid_index(c, r)] = c + r % 2;
            }
        for (int i = 0; i < VIEW3D_PIXELS; ++i) frame_->pixels[i] = static_cast<uint32_t>(i % 251) << 24 | 0xABCDEFu;
        draw_tunnel_grid(*grid, *shades, *texture_, *frame_);
        for (int y = 0; y < VIEW3D_HEIGHT; ++y)
            for (int x = 0; x < VIEW3D_WIDTH; ++x) {
                const DecodedPixel d = decode(frame_->pixels[y * VIEW3D_WIDTH + x]);
                // Pixel (x, y) shows its cell's values (x % 8 + 1) / 8 across and (y % 8 + 1) / 8 down.
                const int i = x % 8, j = y % 8, cell_column = x / 8, cell_row = y / 8;
                const int level = cell_row % 2 == 0 ? cell_column + (i + j + 2) / 8 : cell_column + (i >= j ? 1 : 0);
                // u and v add up into one 16-bit index, so u carries into v.
                const int index = (layout.u_acts_as + x + 1 + ((y + 1) << 8)) & 0xFFFF;
                ASSERT_EQ(d.u, index & 0xFF) << x << ", " << y;
                ASSERT_EQ(d.v, index >> 8) << x << ", " << y;
                ASSERT_EQ(d.level, level) << x << ", " << y;
                ASSERT_EQ(d.byte3, (y * VIEW3D_WIDTH + x) % 251) << x << ", " << y;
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

}  // namespace
}  // namespace tesmarak
