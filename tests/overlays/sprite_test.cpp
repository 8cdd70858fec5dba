#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"

namespace tesmarak {
namespace {

using test::GuardedFrame;

// A palette whose colour i lands on a black RGB565 pixel as the value i << 5 (green 3 bits,
// red 5 bits), so every frame pixel tells which source value was added there.
Palette make_index_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i)
        p.entries[i] = Rgb{uint8_t((i >> 3) << 3), uint8_t((i & 7) << 2), 0};
    return p;
}
int index_of(uint16_t pixel) { return (pixel >> 11) << 3 | ((pixel >> 5) & 7); }

// A 320 x 240 source whose value tells its column and row: 1 + (column + 7 * row) % 255.
std::vector<uint8_t> make_coordinate_source() {
    std::vector<uint8_t> s(320 * 240);
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320; ++c) s[r * 320 + c] = uint8_t(1 + (c + 7 * r) % 255);
    return s;
}

// The blitter's walk, row by row with the carried row fraction and the per-column accumulator.
void reference_blit(const std::vector<uint8_t>& src, Frame16& frame, int sw, int sh, int w, int h, int cx, int cy,
                    const Palette& palette) {
    if (w <= 0 || h <= 0) return;
    const int64_t x0 = cx - (w >> 1), y0 = cy - (h >> 1);
    const int64_t us = (int64_t(sw) << 16) / w, vs = (int64_t(sh) << 16) / h;
    int64_t row = 0, f = 0;
    for (int64_t y = y0; y < y0 + h; ++y) {
        if (y >= 0 && y <= 239) {
            int64_t u = 0;
            for (int64_t x = x0; x < x0 + w; ++x, u += us) {
                if (x < 0 || x > 319) continue;
                const uint8_t i = src[row * sw + (u >> 16)];
                if (i == 0) continue;
                const Rgb c = palette.entries[i];
                uint16_t& d = frame.pixels[y * 320 + x];
                const int r = std::min((d >> 11) + (c.r >> 3), 31);
                const int g = std::min(((d >> 5) & 63) + (c.g >> 2), 63);
                const int b = std::min((d & 31) + (c.b >> 3), 31);
                d = uint16_t(r << 11 | g << 5 | b);
            }
        }
        f += vs;
        row += f >> 16;
        f &= 0xFFFF;
    }
}

TEST(AdditiveSprite, EmptyOrNegativeSizeDrawsNothing) {
    const auto src = make_coordinate_source();
    const Palette palette = make_index_palette();
    const int sizes[][2] = {{0, 50}, {70, 0}, {0, 0}, {-4, 50}, {70, -1}, {-7, -7}};
    for (const auto& s : sizes) {
        GuardedFrame g(0x1234);
        blit_additive_sprite(src.data(), g.frame, 320, 240, s[0], s[1], 160, 120, palette);
        for (uint16_t p : g.frame.pixels) ASSERT_EQ(p, 0x1234) << s[0] << " x " << s[1];
    }
}

TEST(AdditiveSprite, AddsFieldsWithSaturation) {
    struct Case {
        Rgb colour;
        uint16_t before, after;
    };
    const Case cases[] = {
        {{128, 128, 128}, 0x0000, 0x8410},  // fields (16, 32, 16)
        {{128, 128, 128}, 0x8410, 0xFFFF},  // 32, 64, 32 capped at 31, 63, 31
        {{255, 255, 255}, 0x1234, 0xFFFF},
        {{8, 4, 8}, 0xF81E, 0xF83F},        // red stays at 31, green 0 -> 1, blue 30 -> 31
        {{7, 3, 7}, 0x4321, 0x4321},        // below one step of every field: no change
        {{0, 255, 0}, 0x001F, 0x07FF},      // one field saturates, the others keep theirs
    };
    for (const Case& c : cases) {
        Palette palette{};
        palette.entries[9] = c.colour;
        const uint8_t src[1] = {9};
        GuardedFrame g(c.before);
        blit_additive_sprite(src, g.frame, 1, 1, 1, 1, 100, 50, palette);
        EXPECT_EQ(g.frame.pixels[50 * 320 + 100], c.after) << std::hex << c.before;
        EXPECT_EQ(g.frame.pixels[50 * 320 + 101], c.before);
    }
}

// 70 x 50 from 320 x 240: u step 299,593, v step 314,572, so destination (j, k) reads source
// column (j * 299,593) >> 16 and row (k * 314,572) >> 16.
TEST(AdditiveSprite, ScalesWithSixteenSixteenSteps) {
    const auto src = make_coordinate_source();
    const Palette palette = make_index_palette();
    GuardedFrame g;
    blit_additive_sprite(src.data(), g.frame, 320, 240, 70, 50, 160, 120, palette);
    EXPECT_EQ(index_of(g.frame.pixels[95 * 320 + 126]), 1 + 4);  // j = 1 reads column 4
    for (int k = 0; k < 50; ++k) {
        for (int j = 0; j < 70; ++j) {
            const int c = int((int64_t(j) * 299593) >> 16), r = int((int64_t(k) * 314572) >> 16);
            ASSERT_EQ(index_of(g.frame.pixels[(95 + k) * 320 + 125 + j]), 1 + (c + 7 * r) % 255) << j << "," << k;
        }
    }
    int written = 0;
    for (uint16_t p : g.frame.pixels) written += p != 0;
    EXPECT_EQ(written, 70 * 50);  // x0 = 160 - 35, y0 = 120 - 25, nothing beyond
}

// Clipping skips rows and columns one by one but keeps the source walk where it would be.
TEST(AdditiveSprite, ClipsLikeTheUnclippedWalk) {
    auto src = make_coordinate_source();
    for (int i = 1; i < 320 * 240; i += 3) src[i] = 0;  // transparent pixels among the rest
    const Palette palette = make_index_palette();
    struct Case {
        int w, h, cx, cy;
    };
    const Case cases[] = {
        {70, 50, 160, 10},      // y0 < 0
        {70, 50, 160, 230},     // past the bottom
        {71, 51, 5, 120},       // x0 < 0, odd sizes
        {70, 50, 300, 120},     // past the right edge
        {401, 333, 160, 120},   // larger than the frame
        {3, 700, -1, 120},      // one visible column
        {70, 50, -36, 120},     // just off the left: nothing visible
        {70, 50, 160, 265},     // just off the bottom
        {70, 50, 2000000000, -2000000000},
    };
    for (const Case& c : cases) {
        GuardedFrame got(0x0841), want(0x0841);
        blit_additive_sprite(src.data(), got.frame, 320, 240, c.w, c.h, c.cx, c.cy, palette);
        reference_blit(src, want.frame, 320, 240, c.w, c.h, c.cx, c.cy, palette);
        EXPECT_TRUE(got.guards_intact()) << c.cx << "," << c.cy;
        EXPECT_EQ(0, std::memcmp(got.frame.pixels, want.frame.pixels, sizeof got.frame.pixels))
            << c.w << " x " << c.h << " at " << c.cx << "," << c.cy;
    }
}

// Steps of 0: every visible pixel reads source pixel (0, 0); the 64-bit bounds do not overflow.
TEST(AdditiveSprite, HugeSpriteCoversTheFrameWithItsFirstPixel) {
    const auto src = make_coordinate_source();  // value 1 at (0, 0)
    const Palette palette = make_index_palette();
    GuardedFrame g;
    blit_additive_sprite(src.data(), g.frame, 320, 240, 2000000000, 2000000000, 5, 5, palette);
    EXPECT_TRUE(g.guards_intact());
    for (uint16_t p : g.frame.pixels) ASSERT_EQ(index_of(p), 1);
}

// Skipping the all-zero part of the source must leave every frame pixel as the full blit leaves it:
// a source that is 0 except for an off-centre block, blitted at sizes whose steps put the block's
// edges on and between destination pixels, clipped and not, and at a step of 0.
TEST(AdditiveSprite, WindowOfTheNonzeroPartDrawsTheSamePixels) {
    std::vector<uint8_t> src(320 * 240, 0);
    for (int r = 61; r < 130; ++r)
        for (int c = 126; c < 190; ++c) src[r * 320 + c] = uint8_t(1 + (c * 3 + r) % 250);
    const SourceWindow window = nonzero_window(src.data(), 320, 240);
    EXPECT_EQ(window.first_row, 61);
    EXPECT_EQ(window.end_row, 130);
    EXPECT_EQ(window.first_column, 126);
    EXPECT_EQ(window.end_column, 190);

    const Palette palette = make_index_palette();
    struct Case {
        int w, h, cx, cy;
    };
    const Case cases[] = {{73, 52, 157, 42},  {70, 50, 160, 120}, {5, 3, 100, 100},       {320, 240, 160, 120},
                          {641, 479, 10, 230}, {94, 67, -20, 5},  {94, 67, 330, 250},     {1, 1, 0, 0},
                          {2000000000, 3, 5, 5}};
    for (const Case& c : cases) {
        GuardedFrame full(0x1234), windowed(0x1234);
        blit_additive_sprite(src.data(), full.frame, 320, 240, c.w, c.h, c.cx, c.cy, palette);
        blit_additive_sprite_window(src.data(), windowed.frame, 320, 240, c.w, c.h, c.cx, c.cy, palette, window);
        EXPECT_TRUE(windowed.guards_intact());
        EXPECT_TRUE(std::equal(std::begin(full.frame.pixels), std::end(full.frame.pixels),
                               std::begin(windowed.frame.pixels)))
            << c.w << " x " << c.h << " at " << c.cx << ", " << c.cy;
    }
    const std::vector<uint8_t> empty(320 * 240, 0);
    const SourceWindow none = nonzero_window(empty.data(), 320, 240);
    EXPECT_GE(none.first_row, none.end_row);
}


// A colourful palette whose sums saturate one field and not another.
Palette make_mixed_palette(int seed) {
    Palette p{};
    for (int i = 0; i < 256; ++i)
        p.entries[i] = Rgb{uint8_t(i * 37 + seed), uint8_t(i * 91 + 3 * seed), uint8_t(i * 53 + 7 * seed)};
    return p;
}
void fill_pattern(Frame16& frame) {
    for (int i = 0; i < SCREEN_PIXELS; ++i) frame.pixels[i] = uint16_t(uint32_t(i) * 2654435761u >> 16);
}

// A sprite scaled ahead to a list of sizes draws, for every size, centre and band of rows, the
// pixels the ordinary blit draws: sizes whose runs end between pixels, clipped at each edge,
// inside one band, of 0 or less, and sizes too large to keep (which then draw nothing and say so).
// A block source with holes (its window a part of the sheet) and a source that is non-zero all
// over, on a frame of every colour, with a changed palette and a changed source pixel taken up.
TEST(AdditiveSprite, PrescaledSizesDrawWhatTheBlitDraws) {
    std::vector<uint8_t> block(320 * 240, 0);
    for (int r = 61; r < 130; ++r)
        for (int c = 126; c < 190; ++c) block[r * 320 + c] = static_cast<uint8_t>((c * 5 + r * 3) % 11 == 0 ? 0 : 1 + (c + r) % 250);
    const auto full = make_coordinate_source();
    const int32_t widths[] = {0, 5, -3, 1, 3, 8, 17, 73, 94, 95, 320, 641, 2000000000};
    const int32_t heights[] = {5, 0, 4, 1, 2, 8, 9, 52, 67, 68, 240, 479, 3};
    constexpr int SIZES = 13;
    struct Centre {
        int x, y;
    };
    const Centre centres[] = {{157, 42}, {-20, 5}, {330, 250}, {0, 0}, {319, 239}, {3, 120}, {316, 120}, {160, 120}};
    const int bands[][2] = {{0, 240}, {37, 61}, {-5, 1}, {239, 400}};
    static PrescaledSprite sprite;
    struct Variant {
        const std::vector<uint8_t>* source;
        Palette palette;
        int changed_pixel;  // -1: none
    };
    const Variant variants[] = {{&block, make_mixed_palette(0), -1}, {&block, make_mixed_palette(5), -1},
                                {&block, make_mixed_palette(5), 100 * 320 + 150}, {&full, make_index_palette(), -1}};
    bool some_kept = false, some_not_kept = false;
    for (const Variant& v : variants) {
        std::vector<uint8_t> src = *v.source;
        if (v.changed_pixel >= 0) src[v.changed_pixel] = uint8_t(src[v.changed_pixel] + 77);
        const SourceWindow window = nonzero_window(src.data(), 320, 240);
        prescale_sprite(sprite, src.data(), 320, 240, window, v.palette, widths, heights, SIZES);
        const SpreadPalette colours = spread_palette(v.palette);
        for (int n = 0; n < SIZES; ++n)
            for (const Centre& c : centres)
                for (const auto& band : bands) {
                    GuardedFrame got, want;
                    fill_pattern(got.frame);
                    fill_pattern(want.frame);
                    const bool kept =
                        blit_prescaled_sprite_rows(sprite, n, got.frame, c.x, c.y, band[0], band[1]);
                    (kept ? some_kept : some_not_kept) = true;
                    if (kept)
                        blit_additive_sprite_rows(src.data(), want.frame, 320, 240, widths[n], heights[n], c.x, c.y,
                                                  colours, window, band[0], band[1]);
                    ASSERT_TRUE(got.guards_intact());
                    ASSERT_EQ(0, std::memcmp(got.frame.pixels, want.frame.pixels, sizeof got.frame.pixels))
                        << widths[n] << " x " << heights[n] << " at " << c.x << ", " << c.y << " rows " << band[0]
                        << " to " << band[1] << (kept ? "" : " (not kept)");
                }
        // All kept sizes at once, as one list.
        std::vector<SpritePlacement> list;
        GuardedFrame got, want;
        fill_pattern(got.frame);
        fill_pattern(want.frame);
        for (int n = 0; n < SIZES; ++n)
            for (const Centre& c : centres)
                if (sprite.sizes[n].ready) {
                    list.push_back(SpritePlacement{n, c.x, c.y});
                    blit_additive_sprite_rows(src.data(), want.frame, 320, 240, widths[n], heights[n], c.x, c.y,
                                              colours, window, 0, 240);
                }
        blit_prescaled_sprites_rows(sprite, list.data(), int(list.size()), got.frame, 0, 240);
        EXPECT_TRUE(got.guards_intact());
        EXPECT_EQ(0, std::memcmp(got.frame.pixels, want.frame.pixels, sizeof got.frame.pixels));
    }
    EXPECT_TRUE(some_kept);
    EXPECT_TRUE(some_not_kept);
}

}  // namespace
}  // namespace tesmarak
