// Additive sprite blitter: scales an 8-bit image to W x H with 16.16 steps and adds its palette
// colours onto an RGB565 frame with per-field saturation.
#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Destination offset k reads source row (k * step) >> 16, so the source rows from `bound` on are
// read from k = ceil(bound * 2^16 / step) on; likewise the columns. A step of 0 (a sprite over
// 65,536 times its source) reads row or column 0 throughout.
int64_t first_step(int64_t bound, int64_t step) {
    if (step == 0) return bound <= 0 ? int64_t{0} : INT64_MAX;
    return ((bound << 16) + step - 1) / step;
}

// The saturating field addition on split colours: each field as the top bits of a byte, so that
// a byte-wise saturating sum caps it. Red is the top of the high byte of an RGB565 pixel as it
// stands, blue the top of the low byte of the pixel shifted left by 3, green the top of the high
// byte of the pixel shifted left by 5; the source keeps red and blue at those places in one
// value (red in bits 11-15, blue in bits 3-7, zeros below each) and green in another (bits
// 10-15). The bits below a field in the pixel's byte meet zeros, so they never carry into it.
inline uint16_t split_red_blue(uint16_t c) { return static_cast<uint16_t>((c & 0xF800u) | (c & 0x1Fu) << 3); }
inline uint16_t split_green(uint16_t c) { return static_cast<uint16_t>((c & 0x07E0u) << 5); }
inline uint16_t add_split(uint16_t pixel, uint16_t red_blue, uint16_t green) {
    const unsigned d = pixel, rb = red_blue, g10 = green;
    const unsigned r = std::min((d >> 11) + (rb >> 11), 31u);
    const unsigned g = std::min(((d >> 5) & 63u) + (g10 >> 10), 63u);
    const unsigned b = std::min((d & 31u) + ((rb >> 3) & 31u), 31u);
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

using Run = PrescaledSprite::Run;

// Adds `count` runs onto the frame pixels from out on, all of them inside the row.
inline void add_runs(uint16_t* out, const Run* run, int count) {
#if defined(__SSE2__)
    const __m128i red = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i green = _mm_set1_epi16(0x07E0);
    const __m128i blue = _mm_set1_epi16(0x001F);
    for (int n = 0; n < count; ++n, ++run, out += 8) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        const __m128i rb = _mm_load_si128(reinterpret_cast<const __m128i*>(run->red_blue));
        const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(run->green));
        const __m128i r_sum = _mm_adds_epu8(d, rb);                     // red in the high bytes
        const __m128i b_sum = _mm_adds_epu8(_mm_slli_epi16(d, 3), rb);  // blue in the low bytes
        const __m128i g_sum = _mm_adds_epu8(_mm_slli_epi16(d, 5), g);   // green in the high bytes
        const __m128i sum = _mm_or_si128(_mm_or_si128(_mm_and_si128(r_sum, red),
                                                      _mm_and_si128(_mm_srli_epi16(g_sum, 5), green)),
                                         _mm_and_si128(_mm_srli_epi16(b_sum, 3), blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum);
    }
#else
    for (int n = 0; n < count; ++n, ++run, out += 8)
        for (int t = 0; t < 8; ++t) out[t] = add_split(out[t], run->red_blue[t], run->green[t]);
#endif
}

// The same for runs that start at column x of the row and may reach past either edge.
inline void add_runs_clipped(uint16_t* row, int64_t x, const Run* run, int count) {
    for (int n = 0; n < count; ++n, ++run)
        for (int t = 0; t < 8; ++t) {
            const int64_t column = x + 8 * n + t;
            if (column >= 0 && column < SCREEN_WIDTH)
                row[column] = add_split(row[column], run->red_blue[t], run->green[t]);
        }
}

bool window_inside(const SourceWindow& w, int source_width, int source_height) {
    if (w.first_row >= w.end_row || w.first_column >= w.end_column) return true;  // empty
    return w.first_row >= 0 && w.end_row <= source_height && w.first_column >= 0 && w.end_column <= source_width;
}

bool same_window_pixels(const PrescaledSprite& sprite, const uint8_t* source, int source_width) {
    const SourceWindow& w = sprite.window;
    if (w.first_row >= w.end_row || w.first_column >= w.end_column) return true;
    const int width = w.end_column - w.first_column;
    for (int y = w.first_row; y < w.end_row; ++y)
        if (std::memcmp(sprite.window_pixels + static_cast<std::ptrdiff_t>(y - w.first_row) * width,
                        source + static_cast<std::ptrdiff_t>(y) * source_width + w.first_column,
                        static_cast<std::size_t>(width)) != 0)
            return false;
    return true;
}

// Scratch of prescale_sprite: which window columns and rows hold a non-zero pixel, and the source
// column of each destination column of a size.
constexpr int64_t LARGEST_KEPT = 4096;  // destination rows and columns of a size kept at most
uint8_t column_used[PrescaledSprite::MAX_WINDOW_PIXELS];
uint8_t row_used[PrescaledSprite::MAX_WINDOW_PIXELS];
int64_t column_of[LARGEST_KEPT];

}  // namespace

void prescale_sprite(PrescaledSprite& sprite, const uint8_t* source, int source_width, int source_height,
                     const SourceWindow& window, const Palette& palette, const int32_t* widths,
                     const int32_t* heights, int count) {
    count = std::clamp(count, 0, PrescaledSprite::MAX_SIZES);
    const std::size_t size_bytes = sizeof(int32_t) * static_cast<std::size_t>(count);
    const bool empty = window.first_row >= window.end_row || window.first_column >= window.end_column;
    const int64_t window_pixels =
        empty ? 0 : int64_t{window.end_row - window.first_row} * (window.end_column - window.first_column);
    const bool keepable = source_width > 0 && source_height > 0 && window_inside(window, source_width, source_height) &&
                          window_pixels <= PrescaledSprite::MAX_WINDOW_PIXELS;
    if (sprite.made && keepable && sprite.size_count == count && sprite.source_width == source_width &&
        sprite.source_height == source_height && std::memcmp(&sprite.window, &window, sizeof window) == 0 &&
        std::memcmp(&sprite.palette, &palette, sizeof palette) == 0 &&
        std::memcmp(sprite.widths, widths, size_bytes) == 0 && std::memcmp(sprite.heights, heights, size_bytes) == 0 &&
        same_window_pixels(sprite, source, source_width))
        return;

    sprite.made = true;
    sprite.size_count = count;
    std::memcpy(sprite.widths, widths, size_bytes);
    std::memcpy(sprite.heights, heights, size_bytes);
    sprite.source_width = source_width;
    sprite.source_height = source_height;
    sprite.window = window;
    sprite.palette = palette;
    if (!keepable) {
        sprite.made = false;  // no size kept; compared afresh next time
        return;
    }
    if (!empty) {
        const int width = window.end_column - window.first_column, height = window.end_row - window.first_row;
        std::memset(column_used, 0, static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            uint8_t* row = sprite.window_pixels + static_cast<std::ptrdiff_t>(y) * width;
            std::memcpy(row, source + static_cast<std::ptrdiff_t>(window.first_row + y) * source_width +
                                 window.first_column,
                        static_cast<std::size_t>(width));
            uint8_t any = 0;
            for (int x = 0; x < width; ++x) {
                column_used[x] |= row[x] != 0;
                any |= row[x];
            }
            row_used[y] = any != 0;
        }
    }

    uint16_t red_blue[256], green[256];
    for (int i = 0; i < 256; ++i) {
        const uint16_t c = i == 0 ? uint16_t{0} : pack_565(palette.entries[i]);
        red_blue[i] = split_red_blue(c);
        green[i] = split_green(c);
    }

    // Sizes with more destination rows or columns than LARGEST_KEPT are blitted directly.
    int runs_used = 0;
    for (int n = 0; n < count; ++n) {
        PrescaledSprite::Size& size = sprite.sizes[n];
        const int32_t w = widths[n], h = heights[n];
        size = PrescaledSprite::Size{w, h, 0, 0, 0, 0, runs_used, true};
        if (w <= 0 || h <= 0 || empty) continue;  // draws nothing
        const int64_t u_step = (static_cast<int64_t>(source_width) << 16) / w;
        const int64_t v_step = (static_cast<int64_t>(source_height) << 16) / h;
        const int64_t j_begin = std::max(int64_t{0}, first_step(window.first_column, u_step));
        const int64_t j_end = std::min(int64_t{w}, first_step(window.end_column, u_step));
        const int64_t k_begin = std::max(int64_t{0}, first_step(window.first_row, v_step));
        const int64_t k_end = std::min(int64_t{h}, first_step(window.end_row, v_step));
        if (j_begin >= j_end || k_begin >= k_end) continue;
        if (j_end - j_begin > LARGEST_KEPT || k_end - k_begin > LARGEST_KEPT) {
            size.ready = false;
            continue;
        }
        // The destination rows and columns that read a source row or column with some non-zero
        // pixel: a rectangle holding every non-zero destination pixel.
        const auto column = [&](int64_t j) { return (j * u_step) >> 16; };
        const auto row_of = [&](int64_t k) { return (k * v_step) >> 16; };
        int64_t first_j = j_begin, last_j = j_end - 1, first_k = k_begin, last_k = k_end - 1;
        while (first_j <= last_j && !column_used[column(first_j) - window.first_column]) ++first_j;
        while (last_j >= first_j && !column_used[column(last_j) - window.first_column]) --last_j;
        while (first_k <= last_k && !row_used[row_of(first_k) - window.first_row]) ++first_k;
        while (last_k >= first_k && !row_used[row_of(last_k) - window.first_row]) --last_k;
        if (first_j > last_j || first_k > last_k) continue;
        const int64_t row_runs = (last_j - first_j) / 8 + 1;
        const int64_t runs = row_runs * (last_k - first_k + 1);
        if (runs > PrescaledSprite::MAX_RUNS - runs_used) {
            size.ready = false;
            continue;
        }
        size.first_k = static_cast<int32_t>(first_k);
        size.end_k = static_cast<int32_t>(last_k + 1);
        size.j = static_cast<int32_t>(first_j);
        size.row_runs = static_cast<int32_t>(row_runs);
        const int64_t columns = last_j - first_j + 1;
        for (int64_t t = 0; t < columns; ++t) column_of[t] = column(first_j + t);
        Run* run = sprite.runs + runs_used;
        std::memset(static_cast<void*>(run), 0, sizeof(Run) * static_cast<std::size_t>(runs));  // 0 adds nothing
        runs_used += static_cast<int>(runs);
        for (int64_t k = first_k; k <= last_k; ++k, run += row_runs) {
            const uint8_t* row = source + row_of(k) * source_width;
            for (int64_t t = 0; t < columns; ++t) {
                const uint8_t i = row[column_of[t]];
                run[t >> 3].red_blue[t & 7] = red_blue[i];
                run[t >> 3].green[t & 7] = green[i];
            }
        }
    }
}

namespace {

// Rows of a kept size, row_runs runs each (ROW_RUNS when it is not 0, so that the compiler lays
// the runs of a row out one after another), none reaching past its row.
template <int ROW_RUNS>
void add_rows(uint16_t* out, const Run* run, int64_t rows, int row_runs) {
    if constexpr (ROW_RUNS != 0) row_runs = ROW_RUNS;
    for (int64_t k = 0; k < rows; ++k, out += SCREEN_WIDTH, run += row_runs) add_runs(out, run, row_runs);
}

// The rows of one kept size that fall within frame rows first_row .. end_row - 1 (already
// clipped to the frame).
inline void blit_kept_size(const PrescaledSprite& sprite, const PrescaledSprite::Size& size, Frame16& frame,
                           int centre_x, int centre_y, int first_row, int end_row) {
    const int64_t y0 = static_cast<int64_t>(centre_y) - (size.height >> 1);
    const int64_t k_begin = std::max(int64_t{size.first_k}, first_row - y0);
    const int64_t k_end = std::min(int64_t{size.end_k}, end_row - y0);
    if (k_begin >= k_end) return;
    const int64_t x = static_cast<int64_t>(centre_x) - (size.width >> 1) + size.j;
    const int row_runs = size.row_runs;
    const Run* run = sprite.runs + size.first_run + (k_begin - size.first_k) * row_runs;
    uint16_t* out = frame.pixels + (y0 + k_begin) * SCREEN_WIDTH;
    const int64_t rows = k_end - k_begin;
    if (x < 0 || x + 8 * row_runs > SCREEN_WIDTH) {
        for (int64_t k = 0; k < rows; ++k, out += SCREEN_WIDTH, run += row_runs)
            add_runs_clipped(out, x, run, row_runs);
        return;
    }
    out += x;
    switch (row_runs) {
        case 1: add_rows<1>(out, run, rows, row_runs); break;
        case 2: add_rows<2>(out, run, rows, row_runs); break;
        case 3: add_rows<3>(out, run, rows, row_runs); break;
        default: add_rows<0>(out, run, rows, row_runs); break;
    }
}

}  // namespace

bool blit_prescaled_sprite_rows(const PrescaledSprite& sprite, int n, Frame16& frame, int centre_x, int centre_y,
                                int first_row, int end_row) {
    if (!sprite.made || n < 0 || n >= sprite.size_count) return false;
    const PrescaledSprite::Size& size = sprite.sizes[n];
    if (!size.ready) return false;
    blit_kept_size(sprite, size, frame, centre_x, centre_y, std::max(first_row, 0), std::min(end_row, SCREEN_HEIGHT));
    return true;
}

void blit_prescaled_sprites_rows(const PrescaledSprite& sprite, const SpritePlacement* placements, int count,
                                 Frame16& frame, int first_row, int end_row) {
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, SCREEN_HEIGHT);
    for (int i = 0; i < count; ++i) {
        const SpritePlacement& p = placements[i];
        blit_kept_size(sprite, sprite.sizes[p.size], frame, p.centre_x, p.centre_y, first_row, end_row);
    }
}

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

    // The rows of the window are read exactly for k from first_step(first_row) to below
    // first_step(end_row); likewise the columns. The visible destination range, as offsets from
    // (x0, y0), within the window:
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
