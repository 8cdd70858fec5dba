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

}  // namespace
}  // namespace tesmarak
