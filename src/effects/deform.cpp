// Grid deformation: a 41 x 31 grid of 16.16 map coordinates pushed in and out by four waves and
// rotated, then the frame filled block by block from two plasma maps at opposite scroll offsets.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/effects.h"
#include "parallel/parallel.h"

namespace tesmarak {
namespace {

constexpr double DEFORM_PI = 3.1415;      // the waves' pi
constexpr double DEFORM_DEPTH = 256.0;    // Z = 256 + 40 (Xsum + Ysum)
constexpr double DEFORM_WAVE = 40.0;
constexpr double MAP_CENTRE = 128.0;      // map coordinate of the grid's centre
constexpr double FIXED_ONE = 65536.0;     // 16.16 fixed point
constexpr int GRID_SPACING = 8;           // pixels between grid points

// A grid of (cols + 1) x (rows + 1) points must fit in a DeformGrid.
inline bool grid_fits(int cols, int rows) {
    return cols > 0 && rows > 0 && (cols + 1) <= DEFORM_GRID_POINTS / (rows + 1);
}

inline int shift_of(int size) { return round_to_int(std::log2(static_cast<double>(size))); }

#if defined(__SSE2__)
// start, start + step, start + 2 step, start + 3 step, wrapping.
inline __m128i ramp4(uint32_t start, uint32_t step) {
    return _mm_setr_epi32(static_cast<int>(start), static_cast<int>(start + step), static_cast<int>(start + 2 * step),
                          static_cast<int>(start + 3 * step));
}
#endif

// The pixel of every pair of map values: (map1 value << 8 | map2 value) gives the RGB565 packing of
// the channel averages ((palette1 + palette2) >> 1). Built for the palettes last seen, and built
// again only when they change (the demo has one pair for the whole run).
struct PairColours {
    Palette first{}, second{};
    bool built = false;
    uint16_t pixels[256 * 256];
};
PairColours pair_colours;

const uint16_t* colours_of_pairs(const Palette& palette1, const Palette& palette2) {
    PairColours& t = pair_colours;
    if (t.built && std::memcmp(&t.first, &palette1, sizeof(Palette)) == 0 &&
        std::memcmp(&t.second, &palette2, sizeof(Palette)) == 0)
        return t.pixels;
    // Each palette's channels spread over one word, red at bit 20, green at 10, blue at 0: the sum
    // of two such words holds the three channel sums (at most 510) side by side without carries.
    uint32_t spread2[256];
    for (int i = 0; i < 256; ++i) {
        const Rgb& c = palette2.entries[i];
        spread2[i] = static_cast<uint32_t>(c.r) << 20 | static_cast<uint32_t>(c.g) << 10 | c.b;
    }
    for (int i = 0; i < 256; ++i) {
        const Rgb& c = palette1.entries[i];
        const uint32_t spread1 = static_cast<uint32_t>(c.r) << 20 | static_cast<uint32_t>(c.g) << 10 | c.b;
        uint16_t* row = t.pixels + i * 256;
        for (int j = 0; j < 256; ++j) {
            // red (sum >> 1) >> 3 is the red sum >> 4, green the green sum >> 3, blue the blue sum >> 4.
            const uint32_t sum = spread1 + spread2[j];
            row[j] = static_cast<uint16_t>((sum >> 24) << 11 | ((sum >> 13) & 0x3Fu) << 5 | ((sum >> 4) & 0x1Fu));
        }
    }
    t.first = palette1;
    t.second = palette2;
    t.built = true;
    return t.pixels;
}

// Map 1 moves by +scroll columns, map 2 by -scroll; the row only by scroll / 256.
inline uint16_t deform_pixel(const uint16_t* colours, const PlasmaMap& map1, const PlasmaMap& map2, int32_t u,
                             int32_t v, uint32_t s) {
    const uint32_t row_bits = static_cast<uint32_t>(sar(v, 8));
    const uint32_t col_bits = static_cast<uint32_t>(sar(u, 16));
    const uint32_t index1 = ((row_bits + s) & 0xFF00u) | ((col_bits + s) & 0xFFu);
    const uint32_t index2 = ((row_bits - s) & 0xFF00u) | ((col_bits - s) & 0xFFu);
    return colours[static_cast<uint32_t>(map1.values[index1]) << 8 | map2.values[index2]];
}

#if defined(__SSE2__)
// One row of 8 x 8 blocks, all 8 rows of each. The lanes of a vector are the rows of one pixel
// column (rows 0-3 and 4-7): each row's pixel step is found for all rows at once, and a column
// follows from the one before by one addition per coordinate. A block's right edge is the next
// block's left edge.
void draw_block_row(uint16_t* out, const int32_t* u_top, const int32_t* v_top, int stride, int cols,
                    const PlasmaMap& map1, const PlasmaMap& map2, const uint16_t* colours, uint32_t s) {
    const __m128i plus = _mm_set1_epi32(static_cast<int>(s));
    const __m128i minus = _mm_sub_epi32(_mm_setzero_si128(), plus);
    const __m128i rows_mask = _mm_set1_epi32(0xFF00), cols_mask = _mm_set1_epi32(0xFF);
    // The values down one edge of a block, rows 0-3 and 4-7: top + r ((bottom - top) >> 3).
    const auto edge = [](int32_t top, int32_t bottom, __m128i& lo, __m128i& hi) {
        const uint32_t t = static_cast<uint32_t>(top);
        const uint32_t step = static_cast<uint32_t>(sar(wrap_sub(bottom, top), 3));
        lo = ramp4(t, step);
        hi = _mm_add_epi32(lo, _mm_set1_epi32(static_cast<int>(4 * step)));
    };
    // Both maps' indices of four pixels, map 1's in the low half of each lane.
    const auto pairs = [&](__m128i u, __m128i v) {
        const __m128i row = _mm_srai_epi32(v, 8), col = _mm_srai_epi32(u, 16);
        const __m128i i1 = _mm_or_si128(_mm_and_si128(_mm_add_epi32(row, plus), rows_mask),
                                        _mm_and_si128(_mm_add_epi32(col, plus), cols_mask));
        const __m128i i2 = _mm_or_si128(_mm_and_si128(_mm_add_epi32(row, minus), rows_mask),
                                        _mm_and_si128(_mm_add_epi32(col, minus), cols_mask));
        return _mm_or_si128(i1, _mm_slli_epi32(i2, 16));
    };
    const auto pixel = [&](uint32_t pair) {
        return colours[static_cast<uint32_t>(map1.values[pair & 0xFFFFu]) << 8 | map2.values[pair >> 16]];
    };
    // Four pixels of one column, one row apart.
    const auto four = [&](__m128i p, uint16_t* to) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), p);
        to[0] = pixel(lanes[0]);
        to[SCREEN_WIDTH] = pixel(lanes[1]);
        to[2 * SCREEN_WIDTH] = pixel(lanes[2]);
        to[3 * SCREEN_WIDTH] = pixel(lanes[3]);
    };
    __m128i u_left_lo, u_left_hi, v_left_lo, v_left_hi;
    edge(u_top[0], u_top[stride], u_left_lo, u_left_hi);
    edge(v_top[0], v_top[stride], v_left_lo, v_left_hi);
    for (int j = 0; j < cols; ++j, out += 8) {
        __m128i u_right_lo, u_right_hi, v_right_lo, v_right_hi;
        edge(u_top[j + 1], u_top[j + 1 + stride], u_right_lo, u_right_hi);
        edge(v_top[j + 1], v_top[j + 1 + stride], v_right_lo, v_right_hi);
        const __m128i du_lo = _mm_srai_epi32(_mm_sub_epi32(u_right_lo, u_left_lo), 3);
        const __m128i du_hi = _mm_srai_epi32(_mm_sub_epi32(u_right_hi, u_left_hi), 3);
        const __m128i dv_lo = _mm_srai_epi32(_mm_sub_epi32(v_right_lo, v_left_lo), 3);
        const __m128i dv_hi = _mm_srai_epi32(_mm_sub_epi32(v_right_hi, v_left_hi), 3);
        __m128i u_lo = u_left_lo, u_hi = u_left_hi, v_lo = v_left_lo, v_hi = v_left_hi;
        for (int p = 0; p < 8; ++p) {
            four(pairs(u_lo, v_lo), out + p);
            four(pairs(u_hi, v_hi), out + p + 4 * SCREEN_WIDTH);
            u_lo = _mm_add_epi32(u_lo, du_lo);
            u_hi = _mm_add_epi32(u_hi, du_hi);
            v_lo = _mm_add_epi32(v_lo, dv_lo);
            v_hi = _mm_add_epi32(v_hi, dv_hi);
        }
        u_left_lo = u_right_lo;
        u_left_hi = u_right_hi;
        v_left_lo = v_right_lo;
        v_left_hi = v_right_hi;
    }
}
#endif

}  // namespace

void compute_deform_grid(float angle, float a, float b, float c, DeformGrid& u_grid, DeformGrid& v_grid, int cols,
                         int rows) {
    if (!grid_fits(cols, rows)) return;
    const double ca = cos_f(angle), sa = sin_f(angle);
    const double k = divide_ieee(DEFORM_PI, c);
    const int x_first = -(cols >> 1) * GRID_SPACING, y_first = -(rows >> 1) * GRID_SPACING;
    // The column waves and the column's share of the rotation depend on x alone: once per column.
    double x_sums[DEFORM_GRID_POINTS / 2], x_cos[DEFORM_GRID_POINTS / 2], x_sin[DEFORM_GRID_POINTS / 2];
    for (int j = 0; j <= cols; ++j) {
        const double x = x_first + j * GRID_SPACING;
        x_sums[j] = std::sin(x * k + a) + std::sin(0.5 * x * k - c);
        x_cos[j] = x * ca;
        x_sin[j] = x * sa;
    }
    // Each grid row is computed on its own, in bands of rows.
    for_each_band(rows + 1, 4, [&](int first, int end) {
        for (int i = first; i < end; ++i) {
            int point = i * (cols + 1);
            const double y = y_first + i * GRID_SPACING;
            const float y_sum = static_cast<float>(std::cos(y * k + b) + std::cos(1.5 * y * k - a));
            const float y_sin = static_cast<float>(y * sa);
            const float y_cos = static_cast<float>(y * ca);
            for (int j = 0; j <= cols; ++j, ++point) {
                const double z = DEFORM_DEPTH + DEFORM_WAVE * (x_sums[j] + y_sum);
                const double rx = x_cos[j] - y_sin;
                const double ry = x_sin[j] + y_cos;
                u_grid.values[point] = round_to_int((divide_ieee(DEFORM_DEPTH * rx, z) + MAP_CENTRE) * FIXED_ONE);
                v_grid.values[point] = round_to_int((divide_ieee(DEFORM_DEPTH * ry, z) + MAP_CENTRE) * FIXED_ONE);
            }
        }
    });
}

void render_deform_rows(Frame16& frame, const PlasmaMap& map1, const PlasmaMap& map2, const Palette& palette1,
                        const Palette& palette2, int cols, int rows, const DeformGrid& u_grid,
                        const DeformGrid& v_grid, int scroll, int first_row, int end_row) {
    if (!grid_fits(cols, rows)) return;
    const int w = SCREEN_WIDTH / cols, h = SCREEN_HEIGHT / rows;
    if (w == 0 || h == 0) return;
    first_row = std::max(first_row, 0);
    end_row = std::min(end_row, SCREEN_HEIGHT);
    if (first_row >= end_row) return;
    const int sx = shift_of(w), sy = shift_of(h);
    const int stride = cols + 1;
    const uint16_t* colours = colours_of_pairs(palette1, palette2);
    const uint32_t s = static_cast<uint32_t>(scroll);
    // The block rows that hold pixel rows first_row .. end_row - 1 (and that lie on the screen).
    const int first_block = first_row / h, end_block = std::min(rows, (end_row + h - 1) / h);
    if (first_block >= end_block) return;

    // One block, any size, rows r_first .. r_end - 1 of it.
    const auto block = [&](int i, int j, int r_first, int r_end) {
        const int g = i * stride + j;
        // Left and right edges of the block, stepped down per row; pixels stepped across.
        int32_t u_left = u_grid.values[g], u_right = u_grid.values[g + 1];
        int32_t v_left = v_grid.values[g], v_right = v_grid.values[g + 1];
        const int32_t u_left_step = sar(wrap_sub(u_grid.values[g + stride], u_left), sy);
        const int32_t u_right_step = sar(wrap_sub(u_grid.values[g + stride + 1], u_right), sy);
        const int32_t v_left_step = sar(wrap_sub(v_grid.values[g + stride], v_left), sy);
        const int32_t v_right_step = sar(wrap_sub(v_grid.values[g + stride + 1], v_right), sy);
        // Rows above the window: the edges stepped past them at once (the same wrapping sums).
        u_left = wrap_add(u_left, wrap_mul(u_left_step, r_first));
        u_right = wrap_add(u_right, wrap_mul(u_right_step, r_first));
        v_left = wrap_add(v_left, wrap_mul(v_left_step, r_first));
        v_right = wrap_add(v_right, wrap_mul(v_right_step, r_first));
        uint16_t* out = frame.pixels + (i * h + r_first) * SCREEN_WIDTH + j * w;
        for (int r = r_first; r < r_end; ++r, out += SCREEN_WIDTH) {
            const int32_t u_step = sar(wrap_sub(u_right, u_left), sx);
            const int32_t v_step = sar(wrap_sub(v_right, v_left), sx);
            int32_t u = u_left, v = v_left;
            for (int p = 0; p < w; ++p) {
                out[p] = deform_pixel(colours, map1, map2, u, v, s);
                u = wrap_add(u, u_step);
                v = wrap_add(v, v_step);
            }
            u_left = wrap_add(u_left, u_left_step);
            u_right = wrap_add(u_right, u_right_step);
            v_left = wrap_add(v_left, v_left_step);
            v_right = wrap_add(v_right, v_right_step);
        }
    };

    // Blocks write only their own pixels: bands of block rows.
    for_each_band(end_block - first_block, 2, [&](int first, int end) {
        for (int i = first_block + first; i < first_block + end; ++i) {
            // The block's rows inside the window.
            const int r_first = std::max(first_row - i * h, 0), r_end = std::min(end_row - i * h, h);
#if defined(__SSE2__)
            if (w == 8 && h == 8 && r_first == 0 && r_end == 8) {
                draw_block_row(frame.pixels + i * 8 * SCREEN_WIDTH, u_grid.values + i * stride,
                               v_grid.values + i * stride, stride, cols, map1, map2, colours, s);
                continue;
            }
#endif
            for (int j = 0; j < cols; ++j) block(i, j, r_first, r_end);
        }
    });
}

void render_deform_grid(Frame16& frame, const PlasmaMap& map1, const PlasmaMap& map2, const Palette& palette1,
                        const Palette& palette2, int cols, int rows, const DeformGrid& u_grid,
                        const DeformGrid& v_grid, int scroll) {
    render_deform_rows(frame, map1, map2, palette1, palette2, cols, rows, u_grid, v_grid, scroll, 0, SCREEN_HEIGHT);
}

}  // namespace tesmarak
