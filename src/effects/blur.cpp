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

}  // namespace tesmarak
