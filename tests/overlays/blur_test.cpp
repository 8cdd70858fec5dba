#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"

namespace tesmarak {
namespace {

using test::GuardedOverlay;

void fill_noise(Overlay8& o, unsigned seed) {
    std::mt19937 gen(seed);
    for (auto& p : o.pixels) p = uint8_t(gen() & 0xFF);
}

// Rows run forward from L = 0; listed pixels, then every further pixel equal to `rest`.
TEST(StripBlur, ForwardRowsSettleWithTruncatedSteps) {
    struct Case {
        int16_t k;
        std::vector<int> row;  // the row before: value at x, the last one repeated to x = 319
        std::vector<int> want;
        int rest;
    };
    const Case cases[] = {
        {128, {0, 0, 255, 0}, {0, 0, 127, 63, 31, 15, 7, 3, 1, 1, 0, 0}, 0},
        {128, {255}, {127, 191, 223, 239, 247, 251, 253, 254, 254}, 254},  // settles below 255
        {4, {100}, {1, 3, 4, 6, 7}, 99},
    };
    for (const Case& c : cases) {
        GuardedOverlay g;
        uint8_t* row = g.overlay.pixels + 7 * 320;
        for (int x = 0; x < 320; ++x) row[x] = uint8_t(c.row[std::min<size_t>(x, c.row.size() - 1)]);
        blur_rows_forward(g.overlay, c.k, 7, 8);
        for (size_t x = 0; x < c.want.size(); ++x) EXPECT_EQ(row[x], c.want[x]) << "k " << c.k << " x " << x;
        EXPECT_EQ(row[319], c.rest) << "k " << c.k;
    }
}

// L carries from the last pixel of a row to the first of the next, within one call only.
TEST(StripBlur, LevelCarriesIntoTheNextRow) {
    GuardedOverlay g;
    std::memset(g.overlay.pixels + 10 * 320, 255, 320);  // row 10 white, row 11 black
    blur_rows_forward(g.overlay, 128, 10, 12);
    // Row 10 ends with L = 32,639; the first black pixel: 32,639 - 16,319 = 16,320, shown as 127.
    EXPECT_EQ(g.overlay.pixels[10 * 320 + 319], 254);
    const uint8_t* next = g.overlay.pixels + 11 * 320;
    EXPECT_EQ(next[0], 127);
    EXPECT_EQ(next[1], 63);
    // Backward starts from L = 0 again, and carries from x = 0 of one row to x = 319 of the next.
    GuardedOverlay b;
    std::memset(b.overlay.pixels + 10 * 320, 255, 320);
    blur_rows_backward(b.overlay, 128, 10, 12);
    EXPECT_EQ(b.overlay.pixels[10 * 320 + 319], 127);
    EXPECT_EQ(b.overlay.pixels[11 * 320 + 319], 127);
}

// k = 256 keeps the band, k = 0 clears it; rows outside [first, end) are never touched.
TEST(StripBlur, ExtremeStrengthsAndBandLimits) {
    for (const bool backward : {false, true}) {
        for (const int16_t k : {int16_t(256), int16_t(0)}) {
            GuardedOverlay g;
            fill_noise(g.overlay, 17);
            Overlay8 before = g.overlay;
            (backward ? blur_rows_backward : blur_rows_forward)(g.overlay, k, 210, 240);
            for (int i = 0; i < 320 * 240; ++i) {
                const bool in_band = i >= 210 * 320;
                const int want = in_band && k == 0 ? 0 : before.pixels[i];
                ASSERT_EQ(g.overlay.pixels[i], want) << "k " << k << " pixel " << i << (backward ? " backward" : "");
            }
            EXPECT_TRUE(g.guards_intact());
        }
    }
    // A band reaching past the overlay only runs over the overlay's rows.
    GuardedOverlay g;
    fill_noise(g.overlay, 5);
    blur_rows_forward(g.overlay, 0, -30, 270);
    blur_rows_backward(g.overlay, 0, 200, 9999);
    EXPECT_TRUE(g.guards_intact());
    for (uint8_t p : g.overlay.pixels) ASSERT_EQ(p, 0);
}

// Backward over a band is forward over the mirrored band, mirrored back, for every k.
TEST(StripBlur, BackwardMirrorsForward) {
    for (const int16_t k : {int16_t(1), int16_t(37), int16_t(128), int16_t(200), int16_t(255)}) {
        GuardedOverlay a, b;
        fill_noise(a.overlay, 99);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) b.overlay.pixels[y * 320 + x] = a.overlay.pixels[y * 320 + 319 - x];
        blur_rows_backward(a.overlay, k, 3, 33);
        blur_rows_forward(b.overlay, k, 3, 33);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                ASSERT_EQ(a.overlay.pixels[y * 320 + x], b.overlay.pixels[y * 320 + 319 - x])
                    << k << " " << x << "," << y;
    }
}

// Two bands blurred side by side are the two bands blurred one after the other: the credits'
// bands, bands of different heights and overlapping bands, both ways, over strengths in and out
// of range.
TEST(StripBlur, TwoBandsSideBySideAreTheTwoCalls) {
    struct Case {
        int first_a, end_a, first_b, end_b;
    };
    const Case cases[] = {
        {210, 240, 0, 30}, {0, 30, 210, 240}, {5, 20, 100, 130}, {10, 50, 40, 80}, {230, 260, -5, 25}};
    auto start = std::make_unique<Overlay8>();
    fill_noise(*start, 11);
    for (const Case& c : cases)
        for (int16_t k : {int16_t{0}, int16_t{37}, int16_t{128}, int16_t{256}, int16_t{300}, int16_t{-5}})
            for (bool forward : {false, true}) {
                auto want = std::make_unique<Overlay8>(*start);
                auto got = std::make_unique<Overlay8>(*start);
                (forward ? blur_rows_forward : blur_rows_backward)(*want, k, c.first_a, c.end_a);
                (forward ? blur_rows_forward : blur_rows_backward)(*want, k, c.first_b, c.end_b);
                blur_two_bands(*got, k, c.first_a, c.end_a, c.first_b, c.end_b, forward);
                ASSERT_EQ(0, std::memcmp(want->pixels, got->pixels, sizeof got->pixels))
                    << c.first_a << " " << c.first_b << " k " << k << (forward ? " forward" : " backward");
            }
}

// The blur pixel by pixel as defined: d = p x 128 - L, L += k d / 256 truncated (wrapping for k
// outside 0..256), p = L >> 7 (low byte).
void plain_blur(Overlay8& o, int k, int first, int end, bool forward) {
    int32_t level = 0;
    for (int y = std::max(first, 0); y < std::min(end, 240); ++y)
        for (int i = 0; i < 320; ++i) {
            uint8_t& p = o.pixels[y * 320 + (forward ? i : 319 - i)];
            const auto d = static_cast<int32_t>(uint32_t(p) * 128u - uint32_t(level));
            const auto step = static_cast<int32_t>(uint32_t(k) * uint32_t(d)) / 256;
            level = static_cast<int32_t>(uint32_t(level) + uint32_t(step));
            p = static_cast<uint8_t>((level >> 7) & 0xFF);
        }
}

// The blur, with its shortcuts (runs of zeros passed over once the level has settled, k = 0 and
// 256), gives the pixels of the plain per-pixel rule: for every strength in range and some out of
// it, on a credit's sparse text, on noise, and on a sparse picture whose lone dots leave the level
// just above its resting value.
TEST(StripBlur, MatchesThePlainRuleAtEveryStrength) {
    auto credit = std::make_unique<Overlay8>();
    std::memset(credit->pixels, 0, sizeof credit->pixels);
    draw_text(glyph_sheet(), *credit, 10, 3, "falkoren*");
    draw_text(glyph_sheet(), *credit, 230, 215, "code*");
    auto noise = std::make_unique<Overlay8>();
    fill_noise(*noise, 23);
    auto dots = std::make_unique<Overlay8>();
    std::memset(dots->pixels, 0, sizeof dots->pixels);
    std::mt19937 gen(7);
    for (int n = 0; n < 600; ++n) dots->pixels[gen() % (320 * 240)] = uint8_t(1 + gen() % 255);
    std::vector<int> strengths;
    for (int k = 0; k <= 256; ++k) strengths.push_back(k);
    for (int k : {-300, -1, 257, 300, 32767}) strengths.push_back(k);
    for (const Overlay8* start : {credit.get(), noise.get(), dots.get()})
        for (int k : strengths) {
            auto want = std::make_unique<Overlay8>(*start);
            auto got = std::make_unique<Overlay8>(*start);
            // The credits' order: each band backward, then forward, the bands side by side.
            plain_blur(*want, k, 210, 240, false);
            plain_blur(*want, k, 0, 30, false);
            plain_blur(*want, k, 210, 240, true);
            plain_blur(*want, k, 0, 30, true);
            blur_two_bands(*got, int16_t(k), 210, 240, 0, 30, false);
            blur_two_bands(*got, int16_t(k), 210, 240, 0, 30, true);
            ASSERT_EQ(0, std::memcmp(want->pixels, got->pixels, sizeof got->pixels)) << "k " << k;
            // One band each way on its own, over rows that reach past the overlay.
            plain_blur(*want, k, 100, 260, false);
            blur_rows_backward(*got, int16_t(k), 100, 260);
            plain_blur(*want, k, -4, 120, true);
            blur_rows_forward(*got, int16_t(k), -4, 120);
            ASSERT_EQ(0, std::memcmp(want->pixels, got->pixels, sizeof got->pixels)) << "k " << k << " one band";
        }
}

}  // namespace
}  // namespace tesmarak
