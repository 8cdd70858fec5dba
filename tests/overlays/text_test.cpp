#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"

namespace tesmarak {
namespace {

using test::cell_of;
using test::GuardedOverlay;

// The overlay that copying each (letter, pen column) cell at row y gives, clipped to rows and
// columns 1 and up.
std::unique_ptr<Overlay8> expected_overlay(const std::vector<std::pair<char, int>>& glyphs, int y) {
    auto out = std::make_unique<Overlay8>();
    std::memset(out->pixels, 0, sizeof out->pixels);
    const uint8_t* sheet = glyph_sheet();
    for (const auto& [letter, pen] : glyphs) {
        const test::Cell& c = cell_of(letter);
        for (int r = c.top; r <= c.bottom; ++r)
            for (int col = c.left; col <= c.right; ++col) {
                const int tx = pen + col - c.left, ty = y + r - c.top;
                const uint8_t v = sheet[r * 320 + col];
                if (v && tx > 0 && tx < 320 && ty > 0 && ty < 240) out->pixels[ty * 320 + tx] = v;
            }
    }
    return out;
}

struct Extent {
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN, count = 0;
};
Extent extent_of(const Overlay8& o) {
    Extent e;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (o.pixels[y * 320 + x]) {
                e.left = std::min(e.left, x), e.right = std::max(e.right, x);
                e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
                ++e.count;
            }
    return e;
}

// Pen positions: each glyph moves the pen by (right - left) + 2; a blank by 12 and draws nothing.
TEST(DrawText, PlacesGlyphsAtTheirPenPositions) {
    struct Case {
        const char* text;
        int x, y;
        std::vector<std::pair<char, int>> glyphs;
        int right;  // last column written: the glyphs fill their cells
    };
    const Case cases[] = {
        {"code*", 230, 215, {{'c', 230}, {'o', 250}, {'d', 271}, {'e', 292}}, 310},
        {"music*", 220, 215, {{'m', 220}, {'u', 248}, {'s', 268}, {'i', 289}, {'c', 297}}, 315},
        {"a b*", 40, 100, {{'a', 40}, {'b', 73}}, 92},
        {"  q*", 1, 1, {{'q', 25}}, 44},
    };
    for (const Case& c : cases) {
        GuardedOverlay g;
        draw_text(glyph_sheet(), g.overlay, c.x, c.y, c.text);
        const auto want = expected_overlay(c.glyphs, c.y);
        EXPECT_EQ(0, std::memcmp(g.overlay.pixels, want->pixels, sizeof want->pixels)) << c.text;
        EXPECT_EQ(extent_of(g.overlay).right, c.right) << c.text;
    }
}

// Both bands sit on one baseline: with the cell tops at y, x-height letters end 11 rows below y.
TEST(DrawText, BandsShareTheBaseline) {
    GuardedOverlay g;
    draw_text(glyph_sheet(), g.overlay, 20, 100, "ax*");
    const Extent e = extent_of(g.overlay);
    EXPECT_EQ(e.top, 105);
    EXPECT_EQ(e.bottom, 111);
}

TEST(DrawText, EmptyTextDrawsNothing) {
    GuardedOverlay g;
    draw_text(glyph_sheet(), g.overlay, 100, 100, "*");
    draw_text(glyph_sheet(), g.overlay, 100, 100, "   *");
    EXPECT_EQ(extent_of(g.overlay).count, 0);
}

// Copies, not blends: a later glyph overwrites an earlier one, and pixels already in the overlay
// stay where the glyph is transparent.
TEST(DrawText, OverwritesOnlyWithInk) {
    GuardedOverlay g;
    std::memset(g.overlay.pixels, 3, sizeof g.overlay.pixels);
    draw_text(glyph_sheet(), g.overlay, 50, 60, "w*");
    const test::Cell& w = cell_of('w');
    for (int r = w.top; r <= w.bottom; ++r)
        for (int c = w.left; c <= w.right; ++c) {
            const uint8_t v = glyph_sheet()[r * 320 + c];
            ASSERT_EQ(g.overlay.pixels[(60 + r - w.top) * 320 + 50 + c - w.left], v ? v : 3);
        }
}

// Row 0 and column 0 are outside the clip window; everything off the overlay is skipped pixel by
// pixel, at any position.
TEST(DrawText, ClipsToRowsAndColumnsFromOne) {
    struct Case {
        int x, y;
    };
    const Case cases[] = {
        {-3, -5},      // the x-height's first row lands on row 0, 'm' column 3 on column 0
        {-3, 0},       {0, -10},   {300, 230}, {-40, 200}, {310, -12}, {319, 239},
        {INT_MIN, 100}, {INT_MAX, 100}, {100, INT_MIN}, {100, INT_MAX}, {INT_MAX - 5, INT_MAX - 5},
    };
    const char* text = "mwq jk*";
    for (const Case& c : cases) {
        GuardedOverlay g;
        draw_text(glyph_sheet(), g.overlay, c.x, c.y, text);
        EXPECT_TRUE(g.guards_intact()) << c.x << "," << c.y;
        for (int x = 0; x < 320; ++x) ASSERT_EQ(g.overlay.pixels[x], 0) << "row 0 at " << c.x << "," << c.y;
        for (int y = 0; y < 240; ++y) ASSERT_EQ(g.overlay.pixels[y * 320], 0) << "column 0 at " << c.x << "," << c.y;
        if (c.x > INT_MIN && c.x < INT_MAX - 400 && c.y > INT_MIN && c.y < INT_MAX - 40) {
            const auto want = expected_overlay(
                {{'m', c.x}, {'w', c.x + 28}, {'q', c.x + 61}, {'j', c.x + 94}, {'k', c.x + 106}}, c.y);
            EXPECT_EQ(0, std::memcmp(g.overlay.pixels, want->pixels, sizeof want->pixels)) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(extent_of(g.overlay).count, 0);
        }
    }
    // The first case does reach row 1 and column 1.
    GuardedOverlay g;
    draw_text(glyph_sheet(), g.overlay, -3, -5, text);
    const Extent e = extent_of(g.overlay);
    EXPECT_EQ(e.top, 1);
    EXPECT_EQ(e.left, 1);
}

// Without its end mark a text is cut after 303 characters: character 303 would land at column 10.
TEST(DrawText, StopsAfter303Characters) {
    std::vector<char> text(303, 'a');  // no '*', no terminator: reading on would leave the buffer
    GuardedOverlay g;
    draw_text(glyph_sheet(), g.overlay, 10 - 303 * 21, 100, text.data());
    const Extent e = extent_of(g.overlay);
    EXPECT_GT(e.count, 0);   // character 302, at column -11, shows its right edge
    EXPECT_EQ(e.right, 8);
    std::vector<char> longer(320, 'a');
    GuardedOverlay h;
    draw_text(glyph_sheet(), h.overlay, 10 - 303 * 21, 100, longer.data());
    EXPECT_EQ(0, std::memcmp(g.overlay.pixels, h.overlay.pixels, sizeof g.overlay.pixels));
}

}  // namespace
}  // namespace tesmarak
