#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "effects/effects.h"
#include "fixtures.h"
#include "parallel/parallel.h"

namespace tesmarak {
namespace {

using testing::bilinear;
using testing::SENTINEL;

struct Grids {
    BlockGrid u, v, shade;
    PlaneGrids all() { return {u, v, shade}; }
};

void render_frame(const PlaneCamera& view, Frame16& frame, const RgbTexture& texture, Grids& grids) {
    for (int b = 0; b < BLOCK_GRID_ROWS; ++b)
        for (int a = 0; a < BLOCK_GRID_COLUMNS; ++a) render_plane_block(a, b, view, frame, texture, grids.all());
}

bool block_written(const Frame16& frame, int a, int b) {
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            if (frame.pixels[(8 * b - 4 + k) * 320 + 8 * a - 4 + j] != SENTINEL) return true;
    return false;
}

// A level camera over the plane 350 below: the ray's hit point and distance are easy to follow.
TEST(PlaneMapper, GridValuesOfALevelCamera) {
    struct Case {
        int a, b, e;
        int u, v, shade;
        bool block;
    };
    const Case cases[] = {
        {20, 25, 0, 0, 224, 0, true},      {20, 29, 0, 0, 160, -40, true},
        {0, 29, 0, 100, 160, -22, false},  // column 0 draws no block
        {10, 25, 0, 70, 224, 6, true},     {20, 20, 0, 0, 448, 140, true},
        {20, 16, 0, 0, 2240, 1260, false},  // beyond the fade
        {20, 25, 1000, 0, 424, 0, true},   // the eye's travel moves v, not the shade
        {20, 5, 0, 0, 224, 0, false},      // looking up: T < 0, values kept, no block
    };
    const auto texture = testing::coordinate_texture();
    for (const Case& c : cases) {
        auto grids = std::make_unique<Grids>();
        auto frame = testing::sentinel_frame();
        render_plane_block(c.a, c.b, {.eye_z = c.e, .plane_distance = 350}, *frame, *texture, grids->all());
        const int point = c.a * 30 + c.b;
        EXPECT_EQ(grids->u.values[point], c.u) << c.a << "," << c.b;
        EXPECT_EQ(grids->v.values[point], c.v) << c.a << "," << c.b;
        EXPECT_EQ(grids->shade.values[point], c.shade) << c.a << "," << c.b;
        if (c.a > 0) {
            EXPECT_EQ(block_written(*frame, c.a, c.b), c.block) << c.a << "," << c.b;
        }
    }
}

// The rotation's sines and cosines are single precision: in this view of the title's flight the
// point's shade is 20,777 with them and 20,776 with double-precision ones.
TEST(PlaneMapper, RotationUsesSinglePrecisionSines) {
    auto grids = std::make_unique<Grids>();
    auto frame = testing::sentinel_frame();
    const auto texture = testing::coordinate_texture();
    const PlaneCamera view{.eye_z = 60, .pitch = 109.908646f, .yaw = 0.03f, .roll = 110.097816f, .plane_distance = 269};
    render_plane_block(9, 12, view, *frame, *texture, grids->all());
    const int point = 9 * 30 + 12;
    EXPECT_EQ(grids->u.values[point], 9992);
    EXPECT_EQ(grids->v.values[point], 31953);
    EXPECT_EQ(grids->shade.values[point], 20777);
}

// A ray length of exactly zero (plane 0) keeps last frame's values and draws nothing.
TEST(PlaneMapper, ZeroRayLengthKeepsTheGrid) {
    auto grids = std::make_unique<Grids>();
    std::fill(std::begin(grids->u.values), std::end(grids->u.values), 11);
    std::fill(std::begin(grids->v.values), std::end(grids->v.values), 12);
    std::fill(std::begin(grids->shade.values), std::end(grids->shade.values), 13);
    const auto texture = testing::coordinate_texture();
    auto frame = testing::sentinel_frame();
    render_plane_block(20, 25, {.plane_distance = 0}, *frame, *texture, grids->all());
    EXPECT_EQ(grids->u.values[20 * 30 + 25], 11);
    EXPECT_EQ(grids->v.values[20 * 30 + 25], 12);
    EXPECT_EQ(grids->shade.values[20 * 30 + 25], 13);
    EXPECT_FALSE(block_written(*frame, 20, 25));
}

// Corners u = 0, 8, 8, 16 show u = j + k, read from a texture whose green level is 157 + 4u.
TEST(PlaneMapper, CornersAreInterpolatedExactly) {
    auto texture = std::make_unique<RgbTexture>();
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) texture->bytes[(v * 256 + u) * 3 + 1] = static_cast<uint8_t>(std::min(157 + 4 * u, 255));
    // Point (21, 16) over the plane 80 hits at |x| = 80, |z| = 2560: u 16, v 512, shade 180.
    auto grids = std::make_unique<Grids>();
    const int p11 = 21 * 30 + 16, p00 = p11 - 31, p10 = p11 - 1, p01 = p11 - 30;
    grids->u.values[p00] = 0;
    grids->u.values[p10] = 8;
    grids->u.values[p01] = 8;
    for (int p : {p00, p10, p01}) {
        grids->v.values[p] = 512;
        grids->shade.values[p] = 180;
    }
    auto frame = testing::sentinel_frame();
    render_plane_block(21, 16, {.plane_distance = 80}, *frame, *texture, grids->all());
    ASSERT_EQ(grids->u.values[p11], 16);
    ASSERT_EQ(grids->shade.values[p11], 180);
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            const uint16_t pixel = frame->pixels[(8 * 16 - 4 + k) * 320 + 8 * 21 - 4 + j];
            EXPECT_EQ((pixel >> 5) & 63, j + k) << j << "," << k;  // green (4u + 2) >> 2 = u
        }
}

// Every pixel of a tilted, turned and banked frame against the bilinear value of its block's
// corners, the shade skip, the clamps and the texture shift; the border and the far blocks untouched.
TEST(PlaneMapper, WholeFrameFollowsTheGrid) {
    const auto texture = testing::coordinate_texture();
    auto grids = std::make_unique<Grids>();
    auto frame = testing::sentinel_frame();
    // Pitched down just enough that every ray meets the plane ahead (T > 0), the top rows far off.
    const PlaneCamera view{.eye_x = 37, .ray_shortening = 5, .eye_z = 1000, .pitch = -0.46f, .yaw = 0.3f,
                           .roll = 0.01f, .plane_distance = 300, .texture_shift = 3};
    render_frame(view, *frame, *texture, *grids);
    EXPECT_TRUE(testing::border_untouched(*frame));

    int skipped = 0, brightened_to_white = 0, darkened_to_black = 0, drawn_blocks = 0, far_blocks = 0;
    for (int b = 1; b < 30; ++b)
        for (int a = 1; a < 40; ++a) {
            const int p11 = a * 30 + b, p00 = p11 - 31, p10 = p11 - 1, p01 = p11 - 30;
            const bool drawn = grids->shade.values[p11] <= 370;
            (drawn ? drawn_blocks : far_blocks)++;
            for (int k = 0; k < 8; ++k)
                for (int j = 0; j < 8; ++j) {
                    const uint16_t pixel = frame->pixels[(8 * b - 4 + k) * 320 + 8 * a - 4 + j];
                    auto at = [&](const BlockGrid& g) {
                        return bilinear(g.values[p00], g.values[p10], g.values[p01], g.values[p11], j, k);
                    };
                    const int32_t shade = at(grids->shade);
                    if (!drawn || shade >= 255) {
                        ASSERT_EQ(pixel, SENTINEL) << a << "," << b << " pixel " << j << "," << k;
                        skipped += drawn;
                        continue;
                    }
                    const int u = (at(grids->u) - view.texture_shift) & 255, v = (at(grids->v) + view.texture_shift) & 255;
                    const uint8_t* texel = texture->bytes + (v * 256 + u) * 3;
                    int rgb[3];
                    for (int ch = 0; ch < 3; ++ch) {
                        const int raw = texel[ch] + 25 - shade;
                        brightened_to_white += raw > 255;
                        darkened_to_black += raw < 0;
                        rgb[ch] = std::clamp(raw, 0, 255);
                    }
                    ASSERT_EQ(pixel, testing::pack(rgb[0], rgb[1], rgb[2])) << a << "," << b << " pixel " << j << ","
                                                                            << k;
                }
        }
    // The frame must exercise every rule it checks.
    EXPECT_GT(drawn_blocks, 100);
    EXPECT_GT(far_blocks, 10);
    EXPECT_GT(skipped, 0);
    EXPECT_GT(brightened_to_white, 0);
    EXPECT_GT(darkened_to_black, 0);
}

// Views whose rays graze the plane, meet it behind the eye, or overflow every conversion: nothing
// outside the frame is written (the sanitizers check the reads), the border stays as it was.
TEST(PlaneMapper, ExtremeViewsStayInsideTheFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PlaneCamera views[] = {  // eye x, shortening, eye z, pitch, yaw, roll, plane, shift
        {0, 0, 60, 109.90728f, 0.03f, 110.09816f, 275, 0},           // the title scene's first frame
        {0, 0, 0, 0.0f, 0.0f, 0.0f, 350, 0},                          // row 15 is exactly level
        {0, 0, 0, 1.5707964f, 0.0f, 0.0f, 550, 0},                    // looking straight down
        {2000000000, -2000000000, 2147483647, 0.01f, 3.0f, -2.0f, 2147483647, -2147483647 - 1},
        {0, 0, 0, 1e30f, -1e30f, 3e38f, 150, 7},
        {0, 0, 0, nan, 0.0f, 0.0f, 350, 0},
    };
    const auto texture = testing::coordinate_texture();
    auto packed = std::make_unique<Texture32>();
    pack_texture_32(*texture, *packed);
    for (const PlaneCamera& view : views) {
        auto grids = std::make_unique<Grids>();
        auto frame = testing::sentinel_frame();
        render_frame(view, *frame, *texture, *grids);
        EXPECT_TRUE(testing::border_untouched(*frame)) << view.pitch << " " << view.plane_distance;
        // The whole-frame call agrees here too, where wild corner shades leave its row-wise fill.
        auto whole_grids = std::make_unique<Grids>();
        auto whole = testing::sentinel_frame();
        render_plane(*whole, *packed, view, whole_grids->all());
        EXPECT_TRUE(std::equal(std::begin(whole->pixels), std::end(whole->pixels), std::begin(frame->pixels)))
            << view.pitch << " " << view.plane_distance;
    }
}

// render_plane draws a frame in one call, on any number of render threads: frames of the title's
// flight (the grids carried from frame to frame, as the scene does) give the same pixels and grid
// values as the calls per grid point.
TEST(PlaneMapper, WholeFrameCallMatchesTheCallsPerPoint) {
    const auto texture = testing::coordinate_texture();
    auto packed = std::make_unique<Texture32>();
    pack_texture_32(*texture, *packed);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        auto by_point = std::make_unique<Grids>();
        auto whole = std::make_unique<Grids>();
        for (int n = 0; n < 60; ++n) {
            const float t = 280.0f + static_cast<float>(13 * n);
            const PlaneCamera view{n % 3,
                                 n % 2,
                                 60 * n,
                                 110.0f + 0.1f * std::cos(t * 0.0349f),
                                 0.03f * static_cast<float>(n),
                                 110.0f + 0.1f * std::sin(t * 0.01745f),
                                 350 + (n * 37) % 200 - 100,
                                 n % 5 - 2};
            auto expected = testing::sentinel_frame();
            render_frame(view, *expected, *texture, *by_point);
            auto frame = testing::sentinel_frame();
            set_render_threads(threads);
            render_plane(*frame, *packed, view, whole->all());
            set_render_threads(1);
            ASSERT_TRUE(std::equal(std::begin(frame->pixels), std::end(frame->pixels), std::begin(expected->pixels)))
                << "frame " << n;
            ASSERT_EQ(0, std::memcmp(whole.get(), by_point.get(), sizeof(Grids))) << "frame " << n;
        }
    }
}

}  // namespace
}  // namespace tesmarak
