// Strip blur: first-order recursive smoothing along the rows of an overlay band, in place.
// The running level L has 7 fraction bits (gray level x 128) and carries from row to row.
#include <algorithm>
#include <cstdint>

#include "common/exact.h"
#include "effects/effects.h"

namespace tesmarak {

namespace {

// One pixel: L += k * (p * 128 - L) / 256 (truncating), then p = L >> 7.
// For k in 0..256 L stays in 0..32,640; other k wrap as 32-bit sums and keep the low byte.
inline void blur_step(uint8_t& p, int32_t& level, int32_t k) {
    const int32_t d = wrap_sub(static_cast<int32_t>(p) * 128, level);
    level = wrap_add(level, div_trunc(wrap_mul(k, d), 256));
    p = static_cast<uint8_t>(sar(level, 7) & 0xFF);
}

// The band [first_row, end_row) limited to the overlay's rows.
inline void clamp_band(int& first_row, int& end_row) {
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, SCREEN_HEIGHT);
}

}  // namespace

void blur_rows_forward(Overlay8& image, int16_t k, int first_row, int end_row) {
    clamp_band(first_row, end_row);
    int32_t level = 0;
    for (int y = first_row; y < end_row; ++y) {
        uint8_t* row = image.pixels + y * SCREEN_WIDTH;
        for (int x = 0; x < SCREEN_WIDTH; ++x) blur_step(row[x], level, k);
    }
}

void blur_rows_backward(Overlay8& image, int16_t k, int first_row, int end_row) {
    clamp_band(first_row, end_row);
    int32_t level = 0;
    for (int y = first_row; y < end_row; ++y) {
        uint8_t* row = image.pixels + y * SCREEN_WIDTH;
        for (int x = SCREEN_WIDTH - 1; x >= 0; --x) blur_step(row[x], level, k);
    }
}

// Each pixel waits for the level of the one before it; two bands of as many rows, walked side by
// side, give the processor two such chains to overlap. Bands that overlap, or differ in height,
// are blurred one after the other.
void blur_two_bands(Overlay8& image, int16_t k, int first_a, int end_a, int first_b, int end_b, bool forward) {
    clamp_band(first_a, end_a);
    clamp_band(first_b, end_b);
    const int rows = end_a - first_a;
    const bool apart = end_a <= first_b || end_b <= first_a;
    if (!apart || rows != end_b - first_b || rows <= 0) {
        (forward ? blur_rows_forward : blur_rows_backward)(image, k, first_a, end_a);
        (forward ? blur_rows_forward : blur_rows_backward)(image, k, first_b, end_b);
        return;
    }
    int32_t level_a = 0, level_b = 0;
    for (int r = 0; r < rows; ++r) {
        uint8_t* row_a = image.pixels + (first_a + r) * SCREEN_WIDTH;
        uint8_t* row_b = image.pixels + (first_b + r) * SCREEN_WIDTH;
        if (forward) {
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                blur_step(row_a[x], level_a, k);
                blur_step(row_b[x], level_b, k);
            }
        } else {
            for (int x = SCREEN_WIDTH - 1; x >= 0; --x) {
                blur_step(row_a[x], level_a, k);
                blur_step(row_b[x], level_b, k);
            }
        }
    }
}

}  // namespace tesmarak
