/*
 * Checks the half-size table mapper, which looks up a texel through a u table and a v table, adds
 * scrolls and brightness, and fills a 160 x 120 part of a 320 x 240 frame. The tests draw over a
 * sentinel-filled frame, so a pixel written outside the quadrant shows up as well as a wrong one
 * inside. Expected colours come from a plain lookup written here. The last test instead takes the
 * table path as its reference and holds the prepared-view path to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "content/content.h"
#include "effects/effects.h"
#include "fixtures.h"

namespace tesmarak {
namespace {

using testing::SENTINEL;

// Tables whose entries differ between neighbouring pixels and rows, so a wrong stride shows.
struct Tables {
    ScreenTable u, v;
    Tables() {
        for (int e = 0; e < SCREEN_PIXELS; ++e) {
            // 251 does not divide the row length: one row down, u moves by 320 - 251 = 69, so a
            // slipped row cannot go unnoticed.
            u.entries[e] = static_cast<uint8_t>(e % 251);
            // The cast keeps the low 8 bits; the last rows reach 239 * 3 = 717 and wrap.
            v.entries[e] = static_cast<uint8_t>((e / 320) * 3 + e % 7);
        }
    }
};

uint16_t texel_pixel(const RgbTexture& t, int u, int v) {
    // The masks wrap negative coordinates too, so callers may pass table value plus scroll
    // unreduced: -3 becomes 253.
    const uint8_t* texel = t.bytes + ((v & 255) * 256 + (u & 255)) * 3;
    return testing::pack(texel[0], texel[1], texel[2]);
}

// Every second entry of every second row, into the top-right quadrant only.
TEST(QuadrantMapper, SamplesTheTablesAtHalfResolution) {
    const auto texture = testing::coordinate_texture();
    const auto tables = std::make_unique<Tables>();
    auto frame = testing::sentinel_frame();
    render_table_quadrant(0, 0, *texture, tables->u, tables->v, 160, 0, *frame, 0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint16_t pixel = frame->pixels[y * 320 + x];
            if (x < 160 || y >= 120) {
                ASSERT_EQ(pixel, SENTINEL) << x << "," << y;
                continue;
            }
            // Frame row y reads table row 2y, hence 640 entries per step. Pixel (161, 1) reads
            // entry 642, where u is 140 and v is 6 + 5 = 11.
            const int e = 640 * y + 2 * (x - 160);
            ASSERT_EQ(pixel, texel_pixel(*texture, tables->u.entries[e], tables->v.entries[e])) << x << "," << y;
        }
}

// The scrolls wrap at 256 whatever their sign.
TEST(QuadrantMapper, ScrollsWrap) {
    const auto texture = testing::coordinate_texture();
    const auto tables = std::make_unique<Tables>();
    auto still = testing::sentinel_frame();
    render_table_quadrant(0, 0, *texture, tables->u, tables->v, 0, 120, *still, 0);
    struct Case {
        int u_scroll, v_scroll;
    };
    for (const Case c : {Case{256, 0}, Case{0, -256}, Case{-512, 2560}}) {
        auto moved = testing::sentinel_frame();
        render_table_quadrant(c.u_scroll, c.v_scroll, *texture, tables->u, tables->v, 0, 120, *moved, 0);
        EXPECT_EQ(std::memcmp(still->pixels, moved->pixels, sizeof still->pixels), 0) << c.u_scroll << "," << c.v_scroll;
    }
    auto shifted = testing::sentinel_frame();
    render_table_quadrant(-3, 300, *texture, tables->u, tables->v, 0, 120, *shifted, 0);
    // Row 5, column 7 of the quadrant, which is frame pixel (7, 125). Entry 3214 holds u 202 and v
    // 31; the scrolls make them 199 and 75, as 300 wraps to 44.
    const int e = 640 * 5 + 2 * 7;
    EXPECT_EQ(shifted->pixels[125 * 320 + 7], texel_pixel(*texture, tables->u.entries[e] - 3, tables->v.entries[e] + 44));
}

// Pixel (240, 180) of the bottom-right quadrant reads the screen centre, where the angle and radius
// tables are 0: it shows texel (u scroll, v scroll).
TEST(QuadrantMapper, CentreOfTheRealTablesShowsTheScroll) {
    reset_content_state();
    build_screen_tables();
    const auto texture = testing::coordinate_texture();
    auto frame = testing::sentinel_frame();
    render_table_quadrant(-7, 300, *texture, angle_table, radius_table, 160, 120, *frame, 0);
    // The pixel lies (80, 60) into the quadrant, so it reads table row 120, column 160. With both
    // entries 0, -7 wraps to 249 and 300 to 44.
    EXPECT_EQ(frame->pixels[180 * 320 + 240], texel_pixel(*texture, 249, 44));
    reset_content_state();
}

TEST(QuadrantMapper, BrightnessSaturates) {
    auto texture = std::make_unique<RgbTexture>();
    // One colour everywhere makes the result independent of the tables, leaving brightness as the
    // only influence.
    for (int k = 0; k < 65536; ++k) {
        texture->bytes[3 * k + 0] = 100;
        texture->bytes[3 * k + 1] = 200;
        texture->bytes[3 * k + 2] = 250;
    }
    const auto tables = std::make_unique<Tables>();
    struct Case {
        int brightness;
        uint16_t pixel;
    };
    // Each channel is clamped by itself: 180 lifts even 100 past 255, giving white, while -120
    // takes 100 to 0 but leaves 80 and 130.
    const Case cases[] = {
        {180, 0xFFFF},
        {0, testing::pack(100, 200, 250)},
        {-120, testing::pack(0, 80, 130)},
        {-2147483647 - 1, testing::pack(0, 0, 0)},
        {2147483647, 0x0000},  // the sum wraps negative, as 32-bit arithmetic does
    };
    for (const Case& c : cases) {
        auto frame = testing::sentinel_frame();
        render_table_quadrant(0, 0, *texture, tables->u, tables->v, 0, 0, *frame, c.brightness);
        EXPECT_EQ(frame->pixels[0], c.pixel) << c.brightness;
        // The last pixel of the quadrant, so both ends of the drawn area are checked.
        EXPECT_EQ(frame->pixels[119 * 320 + 159], c.pixel) << c.brightness;
    }
}

// A quadrant placed partly or wholly off the frame draws only the part inside it.
TEST(QuadrantMapper, OffFramePlacementIsClipped) {
    const auto texture = testing::coordinate_texture();
    const auto tables = std::make_unique<Tables>();
    struct Case {
        int x0, y0;
    };
    // The first case leaves 70 columns and 40 rows visible, the second starts 100 columns and 50
    // rows into the quadrant. The next two begin just past the right and bottom edges, so every
    // pixel must stay sentinel.
    const Case cases[] = {{250, 200}, {-100, -50}, {320, 0}, {0, 240}, {-2147483647 - 1, 2147483647}};
    for (const Case& c : cases) {
        auto frame = testing::sentinel_frame();
        render_table_quadrant(0, 0, *texture, tables->u, tables->v, c.x0, c.y0, *frame, 0);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // 64 bits are needed here: 0 minus the lowest int is 2147483648, which overflows a
                // 32-bit int.
                const int64_t j = int64_t{x} - c.x0, k = int64_t{y} - c.y0;
                const bool inside = j >= 0 && j < 160 && k >= 0 && k < 120;
                const uint16_t expected =
                    inside ? texel_pixel(*texture, tables->u.entries[640 * k + 2 * j], tables->v.entries[640 * k + 2 * j])
                           : SENTINEL;
                ASSERT_EQ(frame->pixels[y * 320 + x], expected) << c.x0 << "," << c.y0 << " at " << x << "," << y;
            }
    }
}

// The prepared views and the packed texture draw what the two tables and the RGB texture draw, for
// the demo's four table pairs, scrolls of either sign, brightness inside and beyond the byte
// range (where the 32-bit sum wraps), clipped placements and bands of rows.
TEST(QuadrantMapper, ViewPathMatchesTheTables) {
    reset_content_state();
    build_screen_tables();
    auto texture = std::make_unique<RgbTexture>();
    // Unsigned multiplication wraps modulo 2^32 and the top byte is kept, giving scattered but
    // repeatable bytes: k = 1 gives 158, k = 2 gives 60.
    for (int k = 0; k < 65536 * 3; ++k) texture->bytes[k] = static_cast<uint8_t>((k * 2654435761u) >> 24);
    auto packed = std::make_unique<Texture32>();
    // Packing has to follow the fill, since the packed texture must match the bytes the reference
    // path reads.
    pack_texture_32(*texture, *packed);
    struct Pair {
        const ScreenTable& u;
        const ScreenTable& v;
        const QuadrantView& view;
    };
    const Pair pairs[] = {{sphere_longitude_table, sphere_latitude_table, sphere_view},
                          {angle_table, ripple_table, ripple_view},
                          {double_angle_table, depth_table, tunnel_view},
                          {angle_table, radius_table, polar_view}};
    struct Case {
        int u_scroll, v_scroll, x0, y0, brightness, first_row, end_row;
    };
    // Brightness 2147483600 splits the texels: bytes up to 47 still fit and saturate at 255, while
    // 48 and above wrap negative and end at 0. Placement (163, 5) loses three columns on the
    // right; (-3, -2) loses three on the left and two rows at the top.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 240},           {-1204, 1204, 160, 0, 170, 0, 240}, {5, -3, 0, 120, 10, 130, 131},
        {255, 256, 160, 120, -255, 0, 240}, {7, 9, 163, 5, 255, 0, 240},       {-7, 1, -3, -2, -100, 0, 240},
        {3, 4, 0, 0, 256, 0, 240},         {3, 4, 0, 0, -256, 0, 240},         {1, 2, 0, 0, 2147483600, 0, 240},
    };
    for (const Pair& p : pairs)
        for (const Case& c : cases) {
            // Both frames start from the same sentinel, so comparing all pixels also proves that
            // the two paths leave the same ones undrawn.
            auto expected = testing::sentinel_frame(), actual = testing::sentinel_frame();
            render_table_quadrant_rows(c.u_scroll, c.v_scroll, *texture, p.u, p.v, c.x0, c.y0, *expected, c.brightness,
                                       c.first_row, c.end_row);
            render_view_quadrant_rows(c.u_scroll, c.v_scroll, *packed, p.view, c.x0, c.y0, *actual, c.brightness,
                                      c.first_row, c.end_row);
            for (int i = 0; i < SCREEN_PIXELS; ++i)
                ASSERT_EQ(actual->pixels[i], expected->pixels[i])
                    << "pixel " << i % 320 << "," << i / 320 << " scrolls " << c.u_scroll << "," << c.v_scroll
                    << " at " << c.x0 << "," << c.y0 << " brightness " << c.brightness;
        }
    reset_content_state();
}

}  // namespace
}  // namespace tesmarak
