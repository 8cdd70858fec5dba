// Strip blur: first-order recursive smoothing along the rows of an overlay band, in place.
// The running level L has 7 fraction bits (gray level x 128) and carries from row to row.
#include <algorithm>
#include <cstdint>
#include <cstring>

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

// For k from 0 to 256, where L stays in 0..32,640, the step in a shorter chain: with q = p x 128,
// L + trunc(k (q - L) / 256) = floor(((256 - k) L + k q + c) / 256), c = 255 when q < L (a step
// down, which truncation rounds up) and 0 otherwise.
struct Strength {
    int32_t keep, take;
    int32_t still;  // the largest L that a pixel of 0 leaves as it is (k L <= 255)
};
inline bool in_range(int32_t k) { return k >= 0 && k <= 256; }
inline Strength strength_of(int32_t k) {
    return Strength{256 - k, k, k == 0 ? 32640 : 255 / k};
}
inline int32_t next_level(int32_t level, int32_t q, const Strength& s) {
    return (s.keep * level + s.take * q + (q < level ? 255 : 0)) >> 8;
}

// The number of zero bytes from row[x] on, at most 320 - x, walking forward or backward
// (backward, visit x is row[319 - x]).
template <bool Forward>
int zero_run(const uint8_t* row, int x) {
    int n = x;
    if constexpr (Forward) {
        while (n + 8 <= SCREEN_WIDTH) {
            uint64_t word;
            std::memcpy(&word, row + n, 8);
            if (word != 0) break;
            n += 8;
        }
        while (n < SCREEN_WIDTH && row[n] == 0) ++n;
    } else {
        while (n + 8 <= SCREEN_WIDTH) {
            uint64_t word;
            std::memcpy(&word, row + SCREEN_WIDTH - 8 - n, 8);
            if (word != 0) break;
            n += 8;
        }
        while (n < SCREEN_WIDTH && row[SCREEN_WIDTH - 1 - n] == 0) ++n;
    }
    return n - x;
}

// One row, k in 0..256. Where L has settled for pixels of 0 (L <= still), a run of zeros is not
// walked: each of its pixels becomes L >> 7, which is 0 unless k is 1 (still 255).
template <bool Forward>
void blur_row(uint8_t* row, int32_t& level, const Strength& s) {
    int x = 0;
    while (x < SCREEN_WIDTH) {
        uint8_t& p = Forward ? row[x] : row[SCREEN_WIDTH - 1 - x];
        if (p == 0 && level <= s.still) {
            const int n = zero_run<Forward>(row, x);
            if (const int shown = level >> 7)
                std::memset(Forward ? row + x : row + SCREEN_WIDTH - x - n, shown, static_cast<size_t>(n));
            x += n;
            continue;
        }
        level = next_level(level, static_cast<int32_t>(p) * 128, s);
        p = static_cast<uint8_t>(level >> 7);
        ++x;
    }
}

template <bool Forward>
void blur_band(Overlay8& image, int32_t k, int first_row, int end_row) {
    clamp_band(first_row, end_row);
    if (first_row >= end_row || k == 256) return;  // at 256 L becomes each pixel's own value
    if (k == 0) {                                  // L stays 0
        std::memset(image.pixels + first_row * SCREEN_WIDTH, 0,
                    static_cast<size_t>((end_row - first_row) * SCREEN_WIDTH));
        return;
    }
    int32_t level = 0;
    if (in_range(k)) {
        const Strength s = strength_of(k);
        for (int y = first_row; y < end_row; ++y) blur_row<Forward>(image.pixels + y * SCREEN_WIDTH, level, s);
        return;
    }
    for (int y = first_row; y < end_row; ++y) {
        uint8_t* row = image.pixels + y * SCREEN_WIDTH;
        if constexpr (Forward) {
            for (int x = 0; x < SCREEN_WIDTH; ++x) blur_step(row[x], level, k);
        } else {
            for (int x = SCREEN_WIDTH - 1; x >= 0; --x) blur_step(row[x], level, k);
        }
    }
}

}  // namespace

void blur_rows_forward(Overlay8& image, int16_t k, int first_row, int end_row) {
    blur_band<true>(image, k, first_row, end_row);
}

void blur_rows_backward(Overlay8& image, int16_t k, int first_row, int end_row) {
    blur_band<false>(image, k, first_row, end_row);
}

// One band after the other: each walk passes over its own runs of zeros, which gains more than
// walking the two bands side by side pixel by pixel.
void blur_two_bands(Overlay8& image, int16_t k, int first_a, int end_a, int first_b, int end_b, bool forward) {
    (forward ? blur_rows_forward : blur_rows_backward)(image, k, first_a, end_a);
    (forward ? blur_rows_forward : blur_rows_backward)(image, k, first_b, end_b);
}

}  // namespace tesmarak
