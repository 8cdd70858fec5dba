#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "effects/effects.h"
#include "content/content.h"
#include "fixtures.h"
#include "parallel/parallel.h"

namespace tesmarak {
namespace {

using testing::SENTINEL;

struct Eye {
    int x, y, z;
};

SphereCamera camera(Eye eye, float alpha, float beta, float gamma, int radius) {
    return {.eye_x = eye.x, .eye_y = eye.y, .eye_z = eye.z, .alpha = alpha, .beta = beta, .gamma = gamma,
            .radius = radius};
}

void render_frame(Frame16& frame, Eye eye, float alpha, float beta, float gamma, int radius,
                  const RgbTexture& texture) {
    const SphereCamera view = camera(eye, alpha, beta, gamma, radius);
    for (int row = 0; row < BLOCK_GRID_ROWS; ++row)
        for (int column = 0; column < BLOCK_GRID_COLUMNS; ++column) render_sphere_block(frame, column, row, view, texture);
}

// Each angle alone puts its sine and cosine where a rotation of row vectors needs them.
TEST(RotationMatrix, ElementsOfEachSingleAngle) {
    const float s = 0.6f, c = 0.8f;
    struct Case {
        const char* angle;
        RotationMatrix m;
        float expected[9];
    };
    const Case cases[] = {
        {"none", build_rotation_matrix(0, 0, 0, 1, 1, 1), {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"alpha", build_rotation_matrix(s, 0, 0, c, 1, 1), {1, 0, 0, 0, c, s, 0, -s, c}},
        {"beta", build_rotation_matrix(0, s, 0, 1, c, 1), {c, 0, -s, 0, 1, 0, s, 0, c}},
        {"gamma", build_rotation_matrix(0, 0, s, 1, 1, c), {c, s, 0, -s, c, 0, 0, 0, 1}},
    };
    for (const Case& k : cases)
        for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(k.m.m[i], k.expected[i]) << k.angle << " M" << i;
    // All three: the products through sin alpha sin beta and cos alpha sin beta.
    const RotationMatrix m = build_rotation_matrix(0.6f, 0.28f, 0.8f, 0.8f, 0.96f, 0.6f);
    EXPECT_FLOAT_EQ(m.m[3], 0.6f * 0.28f * 0.6f - 0.8f * 0.8f);
    EXPECT_FLOAT_EQ(m.m[4], 0.6f * 0.28f * 0.8f + 0.8f * 0.6f);
    EXPECT_FLOAT_EQ(m.m[6], 0.8f * 0.28f * 0.6f + 0.6f * 0.8f);
    EXPECT_FLOAT_EQ(m.m[7], 0.8f * 0.28f * 0.8f - 0.6f * 0.6f);
}

TEST(SphereMapper, GridValuesForSeveralEyes) {
    struct Case {
        Eye eye;
        int column, row;
        int u, v;
    };
    const Case cases[] = {
        {{0, 0, 0}, 20, 12, 0, 5},        {{0, 0, 0}, 20, 13, 0, 5},      {{0, 0, 0}, 0, 0, 161, 101},
        {{0, 0, 0}, 39, 29, 149, 130},    {{0, 0, 0}, 10, 20, 93, 70},    {{2048, 0, 0}, 20, 12, 164, 4},
        {{2048, 0, 0}, 0, 0, 267, 64},    {{2048, 0, 0}, 39, 29, 5, 147},
        {{0, 0, -5000}, 20, 12, 0, 1},    // outside: the near side of the sphere
        {{0, 0, -5000}, 0, 0, 54, 34},
    };
    const auto texture = testing::coordinate_texture();
    auto frame = testing::sentinel_frame();
    for (const Case& c : cases) {
        reset_effects_state();
        render_sphere_block(*frame, c.column, c.row, camera(c.eye, 0.0f, 0.0f, 0.0f, 4000), *texture);
        EXPECT_EQ(sphere_u_grid.values[c.column * 30 + c.row], c.u) << c.eye.x << "," << c.eye.z << " at " << c.column
                                                                    << "," << c.row;
        EXPECT_EQ(sphere_v_grid.values[c.column * 30 + c.row], c.v) << c.eye.x << "," << c.eye.z << " at " << c.column
                                                                    << "," << c.row;
    }
}

// The top-left pixel of block (1, 1) is corner (0, 0): with the eye at (2048, 0, 0) its u 267
// reads texture column 11.
TEST(SphereMapper, BlockCornerWrapsTheTexture) {
    const auto texture = testing::coordinate_texture();
    auto frame = testing::sentinel_frame();
    reset_effects_state();
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            render_sphere_block(*frame, column, row, {.eye_x = 2048, .radius = 4000}, *texture);
    ASSERT_EQ(sphere_u_grid.values[0], 267);
    ASSERT_EQ(sphere_v_grid.values[0], 64);
    EXPECT_EQ(frame->pixels[4 * 320 + 4], testing::pack(11, 64, (7 * 11 + 3 * 64) & 255));
}

// Every pixel of a spun, tilted view from an off-centre eye: the texel at the bilinear value of its
// block's corners, each coordinate wrapped to 8 bits; the 4-pixel border never written.
TEST(SphereMapper, WholeFrameFollowsTheGrid) {
    const auto texture = testing::coordinate_texture();
    auto frame = testing::sentinel_frame();
    reset_effects_state();
    render_frame(*frame, {2048, 48, 300}, 0.7f, -0.2f, -0.013f, 4000, *texture);
    EXPECT_TRUE(testing::border_untouched(*frame));
    int wrapped = 0;
    for (int row = 1; row < 30; ++row)
        for (int column = 1; column < 40; ++column) {
            const int p11 = column * 30 + row, p00 = p11 - 31, p10 = p11 - 1, p01 = p11 - 30;
            for (int k = 0; k < 8; ++k)
                for (int j = 0; j < 8; ++j) {
                    auto at = [&](const BlockGrid& g) {
                        return testing::bilinear(g.values[p00], g.values[p10], g.values[p01], g.values[p11], j, k);
                    };
                    const int u = at(sphere_u_grid), v = at(sphere_v_grid);
                    wrapped += u > 255 || v > 255;
                    const int tu = u & 255, tv = v & 255;
                    const uint16_t expected = testing::pack(tu, tv, (7 * tu + 3 * tv) & 255);
                    ASSERT_EQ(frame->pixels[(8 * row - 4 + k) * 320 + 8 * column - 4 + j], expected)
                        << column << "," << row << " pixel " << j << "," << k;
                }
        }
    EXPECT_GT(wrapped, 0);
}

// From outside, rays that miss keep their last values and draw nothing.
TEST(SphereMapper, MissingRaysKeepTheirValues) {
    const auto texture = testing::coordinate_texture();
    reset_effects_state();
    std::fill(std::begin(sphere_u_grid.values), std::end(sphere_u_grid.values), 77);
    std::fill(std::begin(sphere_v_grid.values), std::end(sphere_v_grid.values), 78);
    auto frame = testing::sentinel_frame();
    // A sphere of radius 100 at distance 5000 covers only the few rays around the centre.
    render_frame(*frame, {0, 0, -5000}, 0, 0, 0, 100, *texture);
    int kept = 0, hit = 0;
    for (int p = 0; p < 1200; ++p) (sphere_u_grid.values[p] == 77 && sphere_v_grid.values[p] == 78 ? kept : hit)++;
    EXPECT_GT(kept, 1000);
    EXPECT_GT(hit, 0);
    // Point (20, 12) hits; the far corner block (39, 29) and all its corners miss and draw nothing.
    EXPECT_NE(sphere_u_grid.values[20 * 30 + 12], 77);
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(frame->pixels[(8 * 29 - 4 + k) * 320 + 8 * 39 - 4 + j], SENTINEL);
}

// Eyes far outside, angles far beyond a turn, a radius at the edge of 32 bits: nothing outside the
// frame is touched.
TEST(SphereMapper, ExtremeViewsStayInsideTheFrame) {
    struct View {
        Eye eye;
        float alpha, beta, gamma;
        int radius;
    };
    const View views[] = {
        {{2048, 48, 0}, 0.0f, 0.0f, -0.013f, 4000},   // the particle scene's first frame
        {{0, 0, 0}, 90.8f, 0.0f, -3.0f, 4000},        // the greetings scene's tilt
        {{30000, -30000, 20000}, 1e20f, -3e38f, 1e-30f, 46340},
        {{0, 0, 0}, 0.0f, 0.0f, 0.0f, 0},
        {{2147483647, -2147483647, 5}, 0.5f, 0.5f, 0.5f, 2147483647},
    };
    const auto texture = testing::coordinate_texture();
    for (const View& view : views) {
        reset_effects_state();
        auto frame = testing::sentinel_frame();
        render_frame(*frame, view.eye, view.alpha, view.beta, view.gamma, view.radius, *texture);
        EXPECT_TRUE(testing::border_untouched(*frame)) << view.eye.x << " " << view.radius;
    }
    reset_effects_state();
}

// render_sphere draws a frame in one call from the packed texture, on any number of render
// threads: a run of frames with a moving, tilted eye (inside, then outside the sphere, where rays
// miss and keep their values) gives the same pixels and grid values as the calls per grid point
// with the unpacked texture. render_sphere_on_black, over junk, gives what they give over a frame
// cleared to 0, the blocks of missing rays and the border included.
TEST(SphereMapper, WholeFrameCallMatchesTheCallsPerPoint) {
    const auto texture = testing::coordinate_texture();
    auto packed = std::make_unique<Texture565>();
    pack_texture_565(*texture, *packed);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        auto by_point = std::make_unique<BlockGrid[]>(2);
        auto whole = std::make_unique<BlockGrid[]>(2);
        auto on_black = std::make_unique<BlockGrid[]>(2);
        for (int n = 0; n < 43; ++n) {
            Eye eye = n < 30 ? Eye{2048 - 97 * n, 48 * n - 700, 13 * n} : Eye{0, 0, -5000};
            float alpha = n % 4 == 0 ? 0.0f : 90.0f + std::sin(0.3f * static_cast<float>(n));
            float gamma = -0.013f * static_cast<float>(n);
            int radius = n < 30 ? 4000 : 1000;
            // Views whose rays overflow, or whose values turn to NaN, at the end.
            if (n == 40) eye = {30000, -30000, 20000}, alpha = 1e20f, gamma = 1e-30f, radius = 46340;
            if (n == 41) eye = {2147483647, -2147483647, 5}, alpha = 0.5f, gamma = 0.5f, radius = 2147483647;
            if (n == 42) eye = {0, 0, 0}, alpha = std::numeric_limits<float>::quiet_NaN(), radius = 4000;

            // Each way of drawing carries its own grids from frame to frame; keep says whether
            // the grids it leaves are carried on.
            const auto draw = [](BlockGrid* grids, bool keep, auto&& render) {
                std::memcpy(sphere_u_grid.values, grids[0].values, sizeof(BlockGrid));
                std::memcpy(sphere_v_grid.values, grids[1].values, sizeof(BlockGrid));
                render();
                if (!keep) return;
                std::memcpy(grids[0].values, sphere_u_grid.values, sizeof(BlockGrid));
                std::memcpy(grids[1].values, sphere_v_grid.values, sizeof(BlockGrid));
            };
            auto expected = testing::sentinel_frame();
            auto expected_black = std::make_unique<Frame16>();
            draw(by_point.get(), false, [&] { render_frame(*expected, eye, alpha, 0.0f, gamma, radius, *texture); });
            draw(by_point.get(), true,
                 [&] { render_frame(*expected_black, eye, alpha, 0.0f, gamma, radius, *texture); });
            auto frame = testing::sentinel_frame();
            auto black = testing::sentinel_frame();
            set_render_threads(threads);
            draw(whole.get(), true,
                 [&] { render_sphere(*frame, camera(eye, alpha, 0.0f, gamma, radius), *packed); });
            draw(on_black.get(), true,
                 [&] { render_sphere_on_black(*black, camera(eye, alpha, 0.0f, gamma, radius), *packed); });
            set_render_threads(1);

            ASSERT_TRUE(std::equal(std::begin(frame->pixels), std::end(frame->pixels), std::begin(expected->pixels)))
                << "frame " << n;
            ASSERT_EQ(0, std::memcmp(whole.get(), by_point.get(), 2 * sizeof(BlockGrid))) << "frame " << n;
            ASSERT_TRUE(std::equal(std::begin(black->pixels), std::end(black->pixels),
                                   std::begin(expected_black->pixels)))
                << "frame " << n;
            ASSERT_EQ(0, std::memcmp(on_black.get(), by_point.get(), 2 * sizeof(BlockGrid))) << "frame " << n;
        }
    }
    reset_effects_state();
}

}  // namespace
}  // namespace tesmarak
