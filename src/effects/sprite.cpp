// Additive sprite blitter: scales an 8-bit image to W x H with 16.16 steps and adds its palette
// colours onto an RGB565 frame with per-field saturation.
#include <algorithm>
#include <cstdint>
#include <cstddef>

#include "effects/effects.h"

namespace tesmarak {

namespace {

inline uint16_t pack_565(const Rgb& c) {
    const unsigned r = c.r, g = c.g, b = c.b;
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Per-field saturating sum of two RGB565 pixels: red and blue cap at 31, green at 63. Each pixel
// is spread over 32 bits (green moved up to bits 21-26) so that every field has a free bit above
// it; one addition sums all three, and a field whose free bit is set is filled with ones. The
// source comes spread already.
inline uint32_t spread_565(uint32_t p) { return (p | p << 16) & 0x07E0F81Fu; }
inline uint16_t add_saturate_spread(uint16_t d, uint32_t spread_s) {
    const uint32_t sum = spread_565(d) + spread_s;
    const uint32_t over_rb = sum & 0x00010020u;  // carries out of red (bit 16) and blue (bit 5)
    const uint32_t over_g = sum & 0x08000000u;   // carry out of green (bit 27)
    const uint32_t fill = (over_rb - (over_rb >> 5)) | (over_g - (over_g >> 6));
    const uint32_t r = (sum | fill) & 0x07E0F81Fu;
    return static_cast<uint16_t>(r | r >> 16);
}

}  // namespace

// Source sizes are below 32768, so "size << 16" fits in 32 bits. The column accumulator and the
// row fraction advance by whole steps; starting a clipped row or column at (k * step) is the same
// sum the step-by-step walk reaches, so clipping does not change which source pixel is read.
void blit_additive_sprite(const uint8_t* source, Frame16& frame, int source_width, int source_height, int width,
                          int height, int centre_x, int centre_y, const Palette& palette) {
    blit_additive_sprite_window(source, frame, source_width, source_height, width, height, centre_x, centre_y, palette,
                                SourceWindow{0, source_height, 0, source_width});
}

SourceWindow nonzero_window(const uint8_t* source, int source_width, int source_height) {
    SourceWindow window{source_height, 0, source_width, 0};
    for (int y = 0; y < source_height; ++y) {
        const uint8_t* row = source + static_cast<std::ptrdiff_t>(y) * source_width;
        for (int x = 0; x < source_width; ++x) {
            if (row[x] == 0) continue;
            window.first_row = std::min(window.first_row, y);
            window.end_row = y + 1;
            window.first_column = std::min(window.first_column, x);
            window.end_column = std::max(window.end_column, x + 1);
        }
    }
    return window;
}

SpreadPalette spread_palette(const Palette& palette) {
    SpreadPalette p;
    for (int i = 0; i < 256; ++i) p.colours[i] = spread_565(pack_565(palette.entries[i]));
    return p;
}

void blit_additive_sprite_window(const uint8_t* source, Frame16& frame, int source_width, int source_height,
                                 int width, int height, int centre_x, int centre_y, const Palette& palette,
                                 const SourceWindow& window) {
    blit_additive_sprite_rows(source, frame, source_width, source_height, width, height, centre_x, centre_y,
                              spread_palette(palette), window, 0, SCREEN_HEIGHT);
}

void blit_additive_sprite_rows(const uint8_t* source, Frame16& frame, int source_width, int source_height, int width,
                               int height, int centre_x, int centre_y, const SpreadPalette& colours,
                               const SourceWindow& window, int first_row, int end_row) {
    if (width <= 0 || height <= 0 || source_width <= 0 || source_height <= 0) return;
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, SCREEN_HEIGHT);

    const int64_t x0 = static_cast<int64_t>(centre_x) - (width >> 1);
    const int64_t y0 = static_cast<int64_t>(centre_y) - (height >> 1);
    const int64_t u_step = (static_cast<int64_t>(source_width) << 16) / width;   // 16.16
    const int64_t v_step = (static_cast<int64_t>(source_height) << 16) / height;  // 16.16

    // Destination offset k reads source row (k * v_step) >> 16, so the rows of the window are
    // read exactly for k from ceil(first_row * 2^16 / v_step) to below ceil(end_row * 2^16 / v_step);
    // likewise the columns. A step of 0 (a sprite over 65,536 times its source) reads row or
    // column 0 throughout.
    const auto first_step = [](int64_t bound, int64_t step) {
        if (step == 0) return bound <= 0 ? int64_t{0} : INT64_MAX;
        return ((bound << 16) + step - 1) / step;
    };
    // Visible destination range, as offsets from (x0, y0), within the window.
    const int64_t j_begin = std::max({int64_t{0}, -x0, first_step(window.first_column, u_step)});
    const int64_t j_end = std::min({int64_t{width}, SCREEN_WIDTH - x0, first_step(window.end_column, u_step)});
    const int64_t k_begin = std::max({int64_t{0}, first_row - y0, first_step(window.first_row, v_step)});
    const int64_t k_end = std::min({int64_t{height}, end_row - y0, first_step(window.end_row, v_step)});
    if (j_begin >= j_end || k_begin >= k_end) return;

    for (int64_t k = k_begin; k < k_end; ++k) {
        // Row k reads source row floor(k * v_step / 2^16) < source_height.
        const uint8_t* row = source + ((k * v_step) >> 16) * source_width;
        uint16_t* out = frame.pixels + (y0 + k) * SCREEN_WIDTH + x0;
        int64_t u = j_begin * u_step;
        for (int64_t j = j_begin; j < j_end; ++j, u += u_step) {
            const uint8_t i = row[u >> 16];
            if (i != 0) out[j] = add_saturate_spread(out[j], colours.colours[i]);
        }
    }
}

}  // namespace tesmarak
