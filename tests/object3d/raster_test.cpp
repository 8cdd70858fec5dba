#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/exact.h"
#include "content/content.h"
#include "object3d/object3d.h"
#include "pseudo_random_texture.h"
#include "parallel/parallel.h"

namespace tesmarak {
namespace {

constexpr uint32_t UNTOUCHED = 0xFFFFFFFFu;

// Texel (u, v) holds 0x01 00 vv uu, so a drawn pixel tells which texel it sampled.
uint32_t texel_value(uint32_t u, uint32_t v) { return 0x01000000u | v << 8 | u; }

class Raster : public ::testing::Test {
protected:
    void SetUp() override {
        view_width = 320;
        view_height = 200;
        for (uint32_t v = 0; v < 256; ++v)
            for (uint32_t u = 0; u < 256; ++u) texture_->texels[v * 256 + u] = texel_value(u, v);
        std::fill(std::begin(frame_->pixels), std::end(frame_->pixels), UNTOUCHED);
        clear_zbuffer();
    }
    void TearDown() override { reset_object3d_state(); }

    uint32_t pixel(int x, int y) const { return frame_->pixels[y * 320 + x]; }
    bool drawn(int x, int y) const { return pixel(x, y) != UNTOUCHED; }
    int sampled_u(int x, int y) const { return static_cast<int>(pixel(x, y) & 0xFF); }
    int sampled_v(int x, int y) const { return static_cast<int>(pixel(x, y) >> 8 & 0xFF); }

    // Per row, the drawn columns as [first, last], or {-1, -1}; fails on a gap within a row.
    std::vector<std::pair<int, int>> spans() const {
        std::vector<std::pair<int, int>> rows(200, {-1, -1});
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                if (!drawn(x, y)) continue;
                if (rows[y].first < 0) rows[y].first = x;
                EXPECT_TRUE(rows[y].second < 0 || rows[y].second == x - 1) << "gap in row " << y;
                rows[y].second = x;
            }
        }
        return rows;
    }
    int drawn_count() const {
        return static_cast<int>(std::count_if(std::begin(frame_->pixels), std::end(frame_->pixels),
                                              [](uint32_t p) { return p != UNTOUCHED; }));
    }
    void draw(Corner a, Corner b, Corner c) { draw_textured_triangle(a, b, c, *texture_, *frame_); }

    std::unique_ptr<Texture32> texture_ = std::make_unique<Texture32>();
    std::unique_ptr<Frame32> frame_ = std::make_unique<Frame32>();
};

// The sloping edge spans 4 rows but divides by 5, so it moves 8 columns a row; spans end before
// their right edge and never touch column 0.
TEST_F(Raster, UpperPartCoversRowsBeforeTheMiddleCorner) {
    draw({0, 0, 100, 0, 0}, {40, 4, 100, 0, 0}, {0, 4, 100, 0, 0});
    const auto rows = spans();
    EXPECT_EQ(rows[0], std::make_pair(-1, -1));
    EXPECT_EQ(rows[1], std::make_pair(1, 7));
    EXPECT_EQ(rows[2], std::make_pair(1, 15));
    EXPECT_EQ(rows[3], std::make_pair(1, 23));
    EXPECT_EQ(drawn_count(), 45);
}

TEST_F(Raster, LowerPartSamplesTheEdgeValuesAtEachSpanStart) {
    draw({10, 10, 100, 0, 0}, {20, 10, 100, 10, 0}, {10, 20, 100, 0, 10});
    const auto rows = spans();
    const int start_v[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 10; ++i) {
        const int y = 10 + i;
        EXPECT_EQ(rows[y], std::make_pair(10, 19 - i)) << "row " << y;
        EXPECT_EQ(sampled_v(10, y), start_v[i]) << "row " << y;
        EXPECT_EQ(sampled_u(10, y), 0) << "row " << y;
    }
    EXPECT_EQ(rows[20], std::make_pair(-1, -1));
    EXPECT_EQ(drawn_count(), 55);
    // Along row 10 u rises from 0 by one texel a pixel.
    for (int x = 10; x < 20; ++x) EXPECT_EQ(sampled_u(x, 10), x - 10);
}

TEST_F(Raster, TrianglesOutsideTheViewOrFlatDrawNothing) {
    struct Case {
        const char* what;
        Corner a, b, c;
    };
    const Case cases[] = {
        {"one row", {5, 50, 100, 0, 0}, {90, 50, 100, 0, 0}, {40, 50, 100, 0, 0}},
        {"left of the view", {-90, 10, 100, 0, 0}, {-1, 40, 100, 0, 0}, {-50, 80, 100, 0, 0}},
        {"right of the view", {320, 10, 100, 0, 0}, {500, 40, 100, 0, 0}, {400, 80, 100, 0, 0}},
        {"above the view", {10, -90, 100, 0, 0}, {90, -40, 100, 0, 0}, {40, -1, 100, 0, 0}},
        {"below the view", {10, 200, 100, 0, 0}, {90, 240, 100, 0, 0}, {40, 300, 100, 0, 0}},
    };
    for (const Case& c : cases) {
        draw(c.a, c.b, c.c);
        EXPECT_EQ(drawn_count(), 0) << c.what;
    }
}

TEST_F(Raster, DepthTestIsStrictAgainstTheStoredDepth) {
    const Corner a{20, 20, 300, 5, 0}, b{60, 30, 300, 5, 0}, c{30, 60, 300, 5, 0};
    draw(a, b, c);
    const int count = drawn_count();
    ASSERT_GT(count, 0);
    EXPECT_EQ(zbuffer.depths[30 * 320 + 30], 300 << 10);

    // Equal depth: the second triangle loses everywhere.
    draw({a.x, a.y, a.z, 9, 0}, {b.x, b.y, b.z, 9, 0}, {c.x, c.y, c.z, 9, 0});
    EXPECT_EQ(sampled_u(30, 30), 5);
    // One unit nearer: it wins everywhere it covers.
    draw({a.x, a.y, 299, 9, 0}, {b.x, b.y, 299, 9, 0}, {c.x, c.y, 299, 9, 0});
    EXPECT_EQ(sampled_u(30, 30), 9);
    EXPECT_EQ(drawn_count(), count);

    // Depths whose 10-bit value reaches ZBUFFER_FAR never pass a cleared buffer: 9766 * 1024 > 10,000,000.
    clear_zbuffer();
    std::fill(std::begin(frame_->pixels), std::end(frame_->pixels), UNTOUCHED);
    draw({a.x, a.y, 9766, 0, 0}, {b.x, b.y, 9766, 0, 0}, {c.x, c.y, 9766, 0, 0});
    EXPECT_EQ(drawn_count(), 0);
    draw({a.x, a.y, 9765, 0, 0}, {b.x, b.y, 9765, 0, 0}, {c.x, c.y, 9765, 0, 0});
    EXPECT_EQ(drawn_count(), count);
}

TEST_F(Raster, ZeroedDepthBufferHidesEverything) {
    std::fill(std::begin(zbuffer.depths), std::end(zbuffer.depths), 0);
    draw({20, 20, 100, 0, 0}, {60, 30, 100, 0, 0}, {30, 60, 100, 0, 0});
    EXPECT_EQ(drawn_count(), 0);
}

TEST_F(Raster, DepthStepsAlongASpan) {
    // Row 0 runs from depth 100 at column 0 to depth 200 at column 10: 10,240 a pixel in 10-bit depth.
    draw({0, 0, 100, 0, 0}, {10, 0, 200, 0, 0}, {0, 4, 100, 0, 0});
    EXPECT_EQ(pixel(0, 0), UNTOUCHED);
    for (int x = 1; x < 10; ++x) EXPECT_EQ(zbuffer.depths[x], 102400 + 10240 * x) << x;
    EXPECT_EQ(zbuffer.depths[10], ZBUFFER_FAR);
}

// Rows above the view are stepped over, not drawn, so the part below the top edge is exactly the
// triangle that a ten rows lower copy draws in its rows 10 and on.
TEST_F(Raster, TriangleCutByTheTopContinuesBelowIt) {
    const Corner a{30, -10, 150, 0, 0}, b{110, 5, 180, 200, 40}, c{60, 40, 120, 90, 250};
    draw(a, b, c);
    std::vector<uint32_t> cut(frame_->pixels, frame_->pixels + 64000);
    std::vector<int32_t> cut_depths(zbuffer.depths, zbuffer.depths + 64000);

    std::fill(std::begin(frame_->pixels), std::end(frame_->pixels), UNTOUCHED);
    clear_zbuffer();
    draw({a.x, a.y + 10, a.z, a.u, a.v}, {b.x, b.y + 10, b.z, b.u, b.v}, {c.x, c.y + 10, c.z, c.u, c.v});
    int compared = 0;
    for (int y = 0; y < 190; ++y)
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(cut[y * 320 + x], pixel(x, y + 10)) << x << ", " << y;
            ASSERT_EQ(cut_depths[y * 320 + x], zbuffer.depths[(y + 10) * 320 + x]) << x << ", " << y;
            compared += cut[y * 320 + x] != UNTOUCHED;
        }
    EXPECT_GT(compared, 1000);
}

TEST_F(Raster, WritesRowZeroButNeverColumnZero) {
    draw({-40, 0, 100, 0, 0}, {80, 0, 100, 0, 0}, {-40, 30, 100, 0, 0});
    for (int y = 0; y < 200; ++y) EXPECT_FALSE(drawn(0, y)) << y;
    EXPECT_TRUE(drawn(1, 0));
    EXPECT_TRUE(drawn(1, 20));
}

TEST_F(Raster, TexelCoordinatesWrapAtEightBits) {
    struct Case {
        int32_t u, v;
        int expected_u, expected_v;
    };
    const Case cases[] = {{256, 0, 0, 0}, {-1, 255, 255, 255}, {300, -2, 44, 254}};
    for (const Case& c : cases) {
        clear_zbuffer();
        draw({20, 20, 100, c.u, c.v}, {60, 30, 100, c.u, c.v}, {30, 60, 100, c.u, c.v});
        EXPECT_EQ(sampled_u(30, 30), c.expected_u) << c.u;
        EXPECT_EQ(sampled_v(30, 30), c.expected_v) << c.v;
    }
}

TEST_F(Raster, DrawObjectPassesScreenCornersAndModelUv) {
    Vertex model[3] = {{0, 0, 0, 0, 0}, {0, 0, 0, 10, 0}, {0, 0, 0, 0, 10}};
    ScreenVertex screen[3] = {{10, 10, 100}, {20, 10, 100}, {10, 20, 100}};
    Face face{0, 1, 2, texture_.get()};
    Object3D object{};
    object.has_uv = 1;
    object.vertex_count = 3;
    object.face_count = 1;
    object.vertices = model;
    object.screen = screen;
    object.faces = &face;

    draw_object(object, *frame_);
    EXPECT_EQ(drawn_count(), 0) << "not drawn before render_mode is textured";

    object.render_mode = RENDER_MODE_TEXTURED;
    object.has_uv = 0;
    draw_object(object, *frame_);
    EXPECT_EQ(drawn_count(), 0) << "not drawn without texture coordinates";

    object.has_uv = 1;
    draw_object(object, *frame_);
    EXPECT_EQ(drawn_count(), 55);
    EXPECT_EQ(sampled_v(10, 19), 8);
    EXPECT_EQ(sampled_u(15, 10), 5);
}

// Steps that divide exactly: every span width from 1 to 319, at both ends of the row, with depth,
// u and v rising by whole units a pixel; and edges of every odd height moving one column and one
// texel a row. A quotient one below would shift the sampled texels and the spans' ends.
TEST_F(Raster, WholeStepsForEveryWidthAndHeight) {
    for (int32_t w = 1; w < 320; ++w) {
        for (int32_t xl : {1, 320 - w}) {
            clear_zbuffer();
            draw({xl, 10, 100, 0, 0}, {xl + w, 10, 100 + w, w, 3 * w}, {xl, 11, 100, 0, 0});
            for (int32_t i = 0; i < w; ++i) {
                ASSERT_EQ(zbuffer.depths[10 * 320 + xl + i], (100 + i) << 10) << w << " at " << xl + i;
                ASSERT_EQ(sampled_u(xl + i, 10), i & 255) << w << " at " << xl + i;
                ASSERT_EQ(sampled_v(xl + i, 10), 3 * i & 255) << w << " at " << xl + i;
            }
            if (xl + w < 320) {
                ASSERT_EQ(zbuffer.depths[10 * 320 + xl + w], ZBUFFER_FAR) << w;
            }
        }
    }
    for (int32_t h = 1; h < 200; h += 2) {
        std::fill(std::begin(frame_->pixels), std::end(frame_->pixels), UNTOUCHED);
        clear_zbuffer();
        draw({10, 0, 100, 0, 0}, {10, h, 100, 0, h}, {10 + h, h, 100, 0, h});
        const auto rows = spans();
        ASSERT_EQ(rows[0], std::make_pair(-1, -1)) << h;
        for (int32_t y = 1; y < h; ++y) {
            ASSERT_EQ(rows[y], std::make_pair(10, 9 + y)) << h << " row " << y;
            ASSERT_EQ(sampled_v(10, y), y) << h << " row " << y;
        }
    }
}

// The triangle filler written out plainly, one pixel at a time with integer divisions.
struct PlainFiller {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(VIEW3D_PIXELS, UNTOUCHED);
    std::vector<int32_t> depths = std::vector<int32_t>(VIEW3D_PIXELS, ZBUFFER_FAR);
    const Texture32* texture;

    struct Edge {
        int32_t value[4], step[4];  // x, z, u, v
    };
    static Edge edge(const Corner& a, const Corner& b) {
        const int32_t divisor = wrap_sub(b.y, a.y) | 1;
        const int32_t from[4] = {a.x, a.z, a.u, a.v}, to[4] = {b.x, b.z, b.u, b.v};
        Edge e{};
        for (int k = 0; k < 4; ++k) {
            e.value[k] = wrap_shl(from[k], 8);
            e.step[k] = div_trunc(wrap_shl(wrap_sub(to[k], from[k]), 8), divisor);
        }
        return e;
    }
    static void step(Edge& e) {
        for (int k = 0; k < 4; ++k) e.value[k] = wrap_add(e.value[k], e.step[k]);
    }
    void span(int32_t y, const Edge& l, const Edge& r) {
        const int32_t xl = sar(l.value[0], 8), xr = sar(r.value[0], 8);
        if (xl >= xr) return;
        const int32_t w = xr - xl;
        int32_t d[3], at[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = div_trunc(wrap_shl(wrap_sub(sar(r.value[k + 1], 8), sar(l.value[k + 1], 8)), 10), w);
            at[k] = wrap_shl(sar(l.value[k + 1], 8), 10);
        }
        // Columns left of 1 only step the values; columns from 320 on are not drawn.
        const int32_t first = std::max(xl, 1);
        for (int k = 0; k < 3 && first > xl; ++k) at[k] = wrap_add(at[k], wrap_mul(d[k], first - xl));
        for (int32_t x = first; x < std::min(xr, 320); ++x) {
            if (at[0] < depths[y * 320 + x]) {
                const uint32_t u = static_cast<uint32_t>(at[1]) >> 10 & 255u, v = static_cast<uint32_t>(at[2]) >> 10 & 255u;
                pixels[y * 320 + x] = texture->texels[v * 256 + u];
                depths[y * 320 + x] = at[0];
            }
            for (int k = 0; k < 3; ++k) at[k] = wrap_add(at[k], d[k]);
        }
    }
    void triangle(Corner c0, Corner c1, Corner c2) {
        if (c0.y > c1.y) std::swap(c0, c1);
        if (c0.y > c2.y) std::swap(c0, c2);
        if (c1.y > c2.y) std::swap(c1, c2);
        if (c0.y >= 200 || c2.y < 0) return;
        if (c0.x < 0 && c1.x < 0 && c2.x < 0) return;
        if (c0.x >= 320 && c1.x >= 320 && c2.x >= 320) return;
        Edge long_edge = edge(c0, c2), short_edge = edge(c0, c1);
        for (int32_t y = c0.y; y < c1.y; ++y) {
            const bool short_left = sar(short_edge.value[0], 8) < sar(long_edge.value[0], 8);
            if (y >= 0 && y < 200) span(y, short_left ? short_edge : long_edge, short_left ? long_edge : short_edge);
            step(long_edge);
            step(short_edge);
        }
        short_edge = edge(c1, c2);
        const bool short_left = short_edge.value[0] < long_edge.value[0];
        for (int32_t y = c1.y; y < c2.y; ++y) {
            if (y >= 0 && y < 200) span(y, short_left ? short_edge : long_edge, short_left ? long_edge : short_edge);
            step(long_edge);
            step(short_edge);
        }
    }
};

// Pseudo-random triangles over one another: small and wide, thin and crossing every edge of the
// view (columns millions apart), depths close together, texture coordinates far apart (large span and edge steps).
// Every pixel and depth as the plain filler leaves them.
TEST_F(Raster, RandomTrianglesAsThePlainFiller) {
    PlainFiller plain;
    plain.texture = texture_.get();
    testing::fill_pseudo_random(*texture_, 7);
    uint32_t seed = 99;
    const auto next = [&seed](int32_t low, int32_t high) {
        seed = seed * 1103515245u + 12345u;
        const uint64_t r = (static_cast<uint64_t>(seed >> 4) * 2654435761u) >> 8;
        return static_cast<int32_t>(low + static_cast<int64_t>(r % static_cast<uint64_t>(int64_t{high} - low + 1)));
    };
    for (int n = 0; n < 3000; ++n) {
        const int kind = n % 4;
        const int32_t size = kind == 0 ? 6 : kind == 1 ? 40 : kind == 2 ? 400 : 3000000;
        const int32_t cx = next(-20, 340), cy = next(-20, 220), depth = next(50, 400);
        const int32_t uv = kind == 3 ? 2000000 : 300;
        Corner c[3];
        for (Corner& k : c)
            k = Corner{cx + next(-size, size), cy + next(-std::min(size, 400), std::min(size, 400)),
                       depth + next(-30, 30), next(-uv, uv), next(-uv, uv)};
        draw(c[0], c[1], c[2]);
        plain.triangle(c[0], c[1], c[2]);
    }
    EXPECT_GT(std::count(std::begin(zbuffer.depths), std::end(zbuffer.depths), ZBUFFER_FAR), 0);
    int drawn = 0;
    for (int i = 0; i < VIEW3D_PIXELS; ++i) {
        ASSERT_EQ(plain.pixels[i], frame_->pixels[i]) << i % 320 << ", " << i / 320;
        ASSERT_EQ(plain.depths[i], zbuffer.depths[i]) << i % 320 << ", " << i / 320;
        drawn += plain.pixels[i] != UNTOUCHED;
    }
    EXPECT_GT(drawn, VIEW3D_PIXELS / 2);
}

// The embedded object from many sides, partly off the picture on every side: clearing under it
// leaves every depth as a whole clear does.
TEST_F(Raster, ClearUnderObjectRestoresEveryDepth) {
    ASSERT_TRUE(load_object(object_table(), texture_.get()));
    for (int n = 0; n < 24; ++n) {
        const float angle = 0.29f * static_cast<float>(n);
        update_camera(camera, angle, 0.5f * angle, 1.5f * angle);
        object3d.centre_y = 100 + 40 * (n % 5 - 2);  // the object crossing the top or the bottom edge
        object3d.centre_x = 160 + 100 * (n % 3 - 1);  // or the left or the right edge
        transform_object(object3d);
        project_object(object3d);
        draw_object(object3d, *frame_);
        ASSERT_NE(std::count(std::begin(zbuffer.depths), std::end(zbuffer.depths), ZBUFFER_FAR), 64000) << n;
        clear_zbuffer_under(object3d);
        ASSERT_EQ(std::count(std::begin(zbuffer.depths), std::end(zbuffer.depths), ZBUFFER_FAR), 64000) << n;
    }
    unload_object();
}

// The object drawn straight to RGB565 over a picture: the presented words of the 32-bit frame
// drawn over the same background, and the same depths, on one thread and on four.
TEST_F(Raster, ObjectDrawnAsRgb565IsThePresentedFrame) {
    ASSERT_TRUE(load_object(object_table(), texture_.get()));
    testing::fill_pseudo_random(*texture_, 3);
    auto texture_565 = std::make_unique<Texture565>();
    convert_texture_565(*texture_, *texture_565);
    auto display = std::make_unique<uint16_t[]>(SCREEN_PIXELS);
    auto background = std::make_unique<uint16_t[]>(SCREEN_PIXELS);
    auto picture = std::make_unique<uint16_t[]>(VIEW3D_PIXELS);
    auto depths = std::make_unique<ZBuffer>();
    for (int n = 0; n < 12; ++n) {
        const float angle = 0.53f * static_cast<float>(n);
        update_camera(camera, angle, 0.5f * angle, 1.5f * angle);
        transform_object(object3d);
        project_object(object3d);
        for (int i = 0; i < VIEW3D_PIXELS; ++i) frame_->pixels[i] = static_cast<uint32_t>(i) * 2654435761u;
        clear_zbuffer();
        draw_object(object3d, *frame_);
        *depths = zbuffer;
        present_frame32(*frame_, display.get());
        for (int threads : {1, 4}) {
            for (int i = 0; i < VIEW3D_PIXELS; ++i) frame_->pixels[i] = static_cast<uint32_t>(i) * 2654435761u;
            present_frame32(*frame_, background.get());
            std::copy_n(background.get() + 20 * SCREEN_WIDTH, VIEW3D_PIXELS, picture.get());
            set_render_threads(threads);
            clear_zbuffer();
            draw_object_565(object3d, *texture_565, picture.get());
            set_render_threads(1);
            ASSERT_TRUE(std::equal(picture.get(), picture.get() + VIEW3D_PIXELS, display.get() + 20 * SCREEN_WIDTH))
                << n << " on " << threads;
            ASSERT_EQ(0, std::memcmp(depths->depths, zbuffer.depths, sizeof depths->depths)) << n;
        }
    }
    unload_object();
}

// The embedded object from many sides, its rows drawn in bands on four threads: the same frame
// and depth buffer as on one, faces meeting at equal depths included.
TEST_F(Raster, ObjectDrawnInBandsOfRowsIsTheSame) {
    ASSERT_TRUE(load_object(object_table(), texture_.get()));
    auto one = std::make_unique<Frame32>();
    auto depths = std::make_unique<ZBuffer>();
    for (int n = 0; n < 24; ++n) {
        const float angle = 0.29f * static_cast<float>(n);
        update_camera(camera, angle, 0.5f * angle, 1.5f * angle);
        transform_object(object3d);
        project_object(object3d);
        for (int threads : {1, 4}) {
            set_render_threads(threads);
            std::fill(std::begin(frame_->pixels), std::end(frame_->pixels), UNTOUCHED);
            clear_zbuffer();
            draw_object(object3d, *frame_);
            set_render_threads(1);
            if (threads == 1) {
                *one = *frame_;
                *depths = zbuffer;
                ASSERT_GT(drawn_count(), 2000) << n;
            } else {
                ASSERT_EQ(0, std::memcmp(one->pixels, frame_->pixels, sizeof one->pixels)) << n;
                ASSERT_EQ(0, std::memcmp(depths->depths, zbuffer.depths, sizeof depths->depths)) << n;
            }
        }
    }
    unload_object();
}

}  // namespace
}  // namespace tesmarak
