// Grid deformation: a 41 x 31 grid of 16.16 map coordinates pushed in and out by four waves and
// rotated, then the frame filled block by block from two plasma maps at opposite scroll offsets.
#include <cmath>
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

// A palette's channels spread over one word, red at bit 20, green at 10, blue at 0: the sum of
// two such words holds the three channel sums (at most 510) side by side without carries.
struct SpreadChannels {
    uint32_t words[256];
};
SpreadChannels spread_channels(const Palette& palette) {
    SpreadChannels s;
    for (int i = 0; i < 256; ++i) {
        const Rgb& c = palette.entries[i];
        s.words[i] = static_cast<uint32_t>(c.r) << 20 | static_cast<uint32_t>(c.g) << 10 | c.b;
    }
    return s;
}
// The pixel of the channel averages ((a + b) >> 1) packed as RGB565: red (sum >> 1) >> 3 is the
// red sum >> 4, green the green sum >> 3, blue the blue sum >> 4.
inline uint16_t average_pixel(uint32_t sum) {
    return static_cast<uint16_t>((sum >> 24) << 11 | ((sum >> 13) & 0x3Fu) << 5 | ((sum >> 4) & 0x1Fu));
}

}  // namespace

void compute_deform_grid(float angle, float a, float b, float c, DeformGrid& u_grid, DeformGrid& v_grid, int cols,
                         int rows) {
    if (!grid_fits(cols, rows)) return;
    const double ca = cos_f(angle), sa = sin_f(angle);
    const double k = divide_ieee(DEFORM_PI, c);
    const int x_first = -(cols >> 1) * GRID_SPACING, y_first = -(rows >> 1) * GRID_SPACING;
    // Each grid row is computed on its own, in bands of rows.
    for_each_band(rows + 1, 4, [&](int first, int end) {
        for (int i = first; i < end; ++i) {
            int point = i * (cols + 1);
            const double y = y_first + i * GRID_SPACING;
            const float y_sum = static_cast<float>(std::cos(y * k + b) + std::cos(1.5 * y * k - a));
            const float y_sin = static_cast<float>(y * sa);
            const float y_cos = static_cast<float>(y * ca);
            for (int j = 0; j <= cols; ++j, ++point) {
                const double x = x_first + j * GRID_SPACING;
                const double x_sum = std::sin(x * k + a) + std::sin(0.5 * x * k - c);
                const double z = DEFORM_DEPTH + DEFORM_WAVE * (x_sum + y_sum);
                const double rx = x * ca - y_sin;
                const double ry = x * sa + y_cos;
                u_grid.values[point] = round_to_int((divide_ieee(DEFORM_DEPTH * rx, z) + MAP_CENTRE) * FIXED_ONE);
                v_grid.values[point] = round_to_int((divide_ieee(DEFORM_DEPTH * ry, z) + MAP_CENTRE) * FIXED_ONE);
            }
        }
    });
}

void render_deform_grid(Frame16& frame, const PlasmaMap& map1, const PlasmaMap& map2, const Palette& palette1,
                        const Palette& palette2, int cols, int rows, const DeformGrid& u_grid,
                        const DeformGrid& v_grid, int scroll) {
    if (!grid_fits(cols, rows)) return;
    const int w = SCREEN_WIDTH / cols, h = SCREEN_HEIGHT / rows;
    if (w == 0 || h == 0) return;
    const int sx = shift_of(w), sy = shift_of(h);
    const int stride = cols + 1;
    const SpreadChannels spread1 = spread_channels(palette1), spread2 = spread_channels(palette2);
    const uint32_t s = static_cast<uint32_t>(scroll);

    // Blocks write only their own pixels: bands of block rows.
    for_each_band(rows, 2, [&](int first, int end) {
        for (int i = first; i < end; ++i)
            for (int j = 0; j < cols; ++j) {
                const int g = i * stride + j;
                // Left and right edges of the block, stepped down per row; pixels stepped across.
                int32_t u_left = u_grid.values[g], u_right = u_grid.values[g + 1];
                int32_t v_left = v_grid.values[g], v_right = v_grid.values[g + 1];
                const int32_t u_left_step = sar(wrap_sub(u_grid.values[g + stride], u_left), sy);
                const int32_t u_right_step = sar(wrap_sub(u_grid.values[g + stride + 1], u_right), sy);
                const int32_t v_left_step = sar(wrap_sub(v_grid.values[g + stride], v_left), sy);
                const int32_t v_right_step = sar(wrap_sub(v_grid.values[g + stride + 1], v_right), sy);

                uint16_t* out = frame.pixels + i * h * SCREEN_WIDTH + j * w;
                for (int r = 0; r < h; ++r, out += SCREEN_WIDTH) {
                    const int32_t u_step = sar(wrap_sub(u_right, u_left), sx);
                    const int32_t v_step = sar(wrap_sub(v_right, v_left), sx);
                    int p = 0;
#if defined(__SSE2__)
                    if (w == 8) {
                        // The eight pixels' coordinates and both indices four at a time.
                        const uint32_t u0 = static_cast<uint32_t>(u_left), du = static_cast<uint32_t>(u_step);
                        const uint32_t v0 = static_cast<uint32_t>(v_left), dv = static_cast<uint32_t>(v_step);
                        const __m128i u_lo = ramp4(u0, du), v_lo = ramp4(v0, dv);
                        const __m128i u_hi = _mm_add_epi32(u_lo, _mm_set1_epi32(static_cast<int>(4 * du)));
                        const __m128i v_hi = _mm_add_epi32(v_lo, _mm_set1_epi32(static_cast<int>(4 * dv)));
                        const __m128i plus = _mm_set1_epi32(static_cast<int>(s));
                        const __m128i rows_mask = _mm_set1_epi32(0xFF00), cols_mask = _mm_set1_epi32(0xFF);
                        const auto index = [&](__m128i u, __m128i v, __m128i shift) {
                            return _mm_or_si128(_mm_and_si128(_mm_add_epi32(_mm_srai_epi32(v, 8), shift), rows_mask),
                                                _mm_and_si128(_mm_add_epi32(_mm_srai_epi32(u, 16), shift), cols_mask));
                        };
                        const __m128i minus = _mm_sub_epi32(_mm_setzero_si128(), plus);
                        const __m128i a_lo = index(u_lo, v_lo, plus), a_hi = index(u_hi, v_hi, plus);
                        const __m128i b_lo = index(u_lo, v_lo, minus), b_hi = index(u_hi, v_hi, minus);
#define TESMARAK_DEFORM_PIXEL(n, a, b, lane)                                                      \
    out[n] = average_pixel(spread1.words[map1.values[_mm_extract_epi16(a, lane)]] +              \
                           spread2.words[map2.values[_mm_extract_epi16(b, lane)]])
                        TESMARAK_DEFORM_PIXEL(0, a_lo, b_lo, 0);
                        TESMARAK_DEFORM_PIXEL(1, a_lo, b_lo, 2);
                        TESMARAK_DEFORM_PIXEL(2, a_lo, b_lo, 4);
                        TESMARAK_DEFORM_PIXEL(3, a_lo, b_lo, 6);
                        TESMARAK_DEFORM_PIXEL(4, a_hi, b_hi, 0);
                        TESMARAK_DEFORM_PIXEL(5, a_hi, b_hi, 2);
                        TESMARAK_DEFORM_PIXEL(6, a_hi, b_hi, 4);
                        TESMARAK_DEFORM_PIXEL(7, a_hi, b_hi, 6);
#undef TESMARAK_DEFORM_PIXEL
                        p = 8;
                    }
#endif
                    int32_t u = u_left, v = v_left;
                    for (; p < w; ++p) {
                        // Map 1 moves by +scroll columns, map 2 by -scroll; the row only by scroll / 256.
                        const uint32_t row_bits = static_cast<uint32_t>(sar(v, 8));
                        const uint32_t col_bits = static_cast<uint32_t>(sar(u, 16));
                        const uint32_t index1 = ((row_bits + s) & 0xFF00u) | ((col_bits + s) & 0xFFu);
                        const uint32_t index2 = ((row_bits - s) & 0xFF00u) | ((col_bits - s) & 0xFFu);
                        out[p] = average_pixel(spread1.words[map1.values[index1]] + spread2.words[map2.values[index2]]);
                        u = wrap_add(u, u_step);
                        v = wrap_add(v, v_step);
                    }
                    u_left = wrap_add(u_left, u_left_step);
                    u_right = wrap_add(u_right, u_right_step);
                    v_left = wrap_add(v_left, v_left_step);
                    v_right = wrap_add(v_right, v_right_step);
                }
            }
    });
}

}  // namespace tesmarak
