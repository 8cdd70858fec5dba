// Block-interpolated plane: one ray per grid point, hit point turned into texture coordinates and a
// distance shade, the 8 x 8 block to the upper left filled by interpolation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/effects.h"
#include "parallel/parallel.h"

namespace tesmarak {

BlockGrid plane_u_grid, plane_v_grid, plane_shade_grid;

namespace {

constexpr double PLANE_TEXTURE_SCALE = 0.2;  // texels per unit of the plane
constexpr double SHADE_START = 140.0;        // shade at the eye's foot point, negative = brighter
constexpr int SHADE_FAR = 370;               // blocks beyond this grid shade are not drawn
constexpr int SHADE_SKIP = 255;              // pixels at this shade or beyond are left unchanged
constexpr int SHADE_BIAS = 25;               // channel = texel + 25 - shade

inline uint16_t pack_rgb565(int r, int g, int b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

inline int shade_channel(int texel, int32_t shade) {
    return std::clamp(wrap_sub(texel + SHADE_BIAS, shade), 0, 255);
}

// What every grid point of a frame shares: the rotation's sines and cosines in single precision,
// and the eye and plane. (Held as float, not as double: GCC 12's vectorizer was seen to drop the
// rounding to float of a sine and cosine pair stored straight into doubles.)
struct PlaneView {
    float cp, sp, cy, sy, cr, sr;
    int c, d, e, plane;
};

PlaneView make_view(const PlaneCamera& camera) {
    return PlaneView{cos_f(camera.pitch), sin_f(camera.pitch), cos_f(camera.yaw), sin_f(camera.yaw),
                     cos_f(camera.roll),  sin_f(camera.roll),  camera.eye_x,      camera.ray_shortening,
                     camera.eye_z,        camera.plane_distance};
}

// Where the ray of a grid point meets the plane: its length t and the hit's x and z.
struct PlaneHit {
    float t, x, z;
};

// The grid values of point (a, b) from its hit; returns whether its block is drawn.
bool store_hit(const PlaneView& view, int a, int b, PlaneHit hit, BlockGrid& u_grid, BlockGrid& v_grid,
               BlockGrid& shade_grid) {
    // A ray length of exactly zero keeps last frame's grid values.
    if (hit.t == 0.0f) return false;
    const int c = view.c, e = view.e;

    // Shade: distance of the hit point from the eye's foot point, in steps of 8 units, from -140.
    const int32_t w1 = sar(round_to_int(std::fabs(static_cast<double>(hit.z) - e)), 3);
    const int32_t w2 = sar(round_to_int(std::fabs(static_cast<double>(hit.x) - c)), 3);
    const int32_t shade =
        round_to_int(std::sqrt(static_cast<double>(wrap_add(wrap_mul(w2, w2), wrap_mul(w1, w1)))) - SHADE_START);

    const int point = a * BLOCK_GRID_ROWS + b;
    u_grid.values[point] = round_to_int(std::fabs(static_cast<double>(hit.x)) * PLANE_TEXTURE_SCALE);
    v_grid.values[point] = round_to_int(std::fabs(static_cast<double>(hit.z)) * PLANE_TEXTURE_SCALE);
    shade_grid.values[point] = shade;

    return a >= 1 && b >= 1 && shade <= SHADE_FAR && hit.t >= 0.0f;
}

// The ray of grid point (a, b) rotated about x, then y, then z, onto the plane; each component is
// kept in single precision.
PlaneHit trace_ray(const PlaneView& view, int a, int b) {
    const double x0 = 8 * a - 160, y0 = 8 * b - 120, z0 = 256;
    const double cp = view.cp, sp = view.sp, cy = view.cy, sy = view.sy, cr = view.cr, sr = view.sr;
    const float y1 = static_cast<float>(y0 * cp - z0 * sp);
    const float z1 = static_cast<float>(y0 * sp + z0 * cp);
    const float x2 = static_cast<float>(x0 * cy - z1 * sy);
    const float z2 = static_cast<float>(x0 * sy + z1 * cy);
    const float x3 = static_cast<float>(x2 * cr - y1 * sr);
    const float y3 = static_cast<float>(x2 * sr + y1 * cr);
    const double length = std::sqrt(static_cast<double>(x3) * x3 + static_cast<double>(y3) * y3 +
                                    static_cast<double>(z2) * z2);
    const float dir_x = static_cast<float>(x3 / length);
    const float dir_y = static_cast<float>(y3 / length);
    const float dir_z = static_cast<float>(z2 / length);

    // Ray length to the plane y = plane.
    const float t = static_cast<float>(divide_ieee(view.plane, dir_y) - view.d);
    return PlaneHit{t, static_cast<float>(view.c + static_cast<double>(t) * dir_x),
                    static_cast<float>(view.e + static_cast<double>(t) * dir_z)};
}

// The grid values of point (a, b); returns whether its block is drawn.
bool trace_point(const PlaneView& view, int a, int b, BlockGrid& u_grid, BlockGrid& v_grid, BlockGrid& shade_grid) {
    return store_hit(view, a, b, trace_ray(view, a, b), u_grid, v_grid, shade_grid);
}

#if defined(__SSE2__)
// x rounded to single precision, held as a double.
inline __m128d to_float(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
inline __m128d load_floats(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// What every column shares: the rays' first rotation depends on the grid row only.
struct PlaneRows {
    alignas(16) float y1[BLOCK_GRID_ROWS], z1[BLOCK_GRID_ROWS];
};
PlaneRows make_rows(const PlaneView& view) {
    PlaneRows rows;
    const double z0 = 256, cp = view.cp, sp = view.sp;
    for (int b = 0; b < BLOCK_GRID_ROWS; ++b) {
        const double y0 = 8 * b - 120;
        rows.y1[b] = static_cast<float>(y0 * cp - z0 * sp);
        rows.z1[b] = static_cast<float>(y0 * sp + z0 * cp);
    }
    return rows;
}

// trace_ray for the points of column a, two rows at a time in double lanes, the same operations in
// the same order. (A division by zero gives the IEEE result, as divide_ieee does; only the sign of
// a NaN may differ, which nothing downstream sees.)
void trace_column(const PlaneView& view, const PlaneRows& rows, int a, PlaneHit* hits) {
    static_assert(BLOCK_GRID_ROWS % 2 == 0);
    const __m128d x0 = _mm_set1_pd(8 * a - 160);
    const __m128d cy = _mm_set1_pd(view.cy), sy = _mm_set1_pd(view.sy), cr = _mm_set1_pd(view.cr),
                  sr = _mm_set1_pd(view.sr);
    const __m128d plane = _mm_set1_pd(view.plane), d = _mm_set1_pd(view.d), c = _mm_set1_pd(view.c),
                  e = _mm_set1_pd(view.e);
    for (int b = 0; b < BLOCK_GRID_ROWS; b += 2) {
        const __m128d y1 = load_floats(rows.y1 + b), z1 = load_floats(rows.z1 + b);
        const __m128d x2 = to_float(_mm_sub_pd(_mm_mul_pd(x0, cy), _mm_mul_pd(z1, sy)));
        const __m128d z2 = to_float(_mm_add_pd(_mm_mul_pd(x0, sy), _mm_mul_pd(z1, cy)));
        const __m128d x3 = to_float(_mm_sub_pd(_mm_mul_pd(x2, cr), _mm_mul_pd(y1, sr)));
        const __m128d y3 = to_float(_mm_add_pd(_mm_mul_pd(x2, sr), _mm_mul_pd(y1, cr)));
        const __m128d length = _mm_sqrt_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(x3, x3), _mm_mul_pd(y3, y3)), _mm_mul_pd(z2, z2)));
        const __m128d dir_x = to_float(_mm_div_pd(x3, length));
        const __m128d dir_y = to_float(_mm_div_pd(y3, length));
        const __m128d dir_z = to_float(_mm_div_pd(z2, length));
        const __m128d t = to_float(_mm_sub_pd(_mm_div_pd(plane, dir_y), d));
        const __m128d hit_x = to_float(_mm_add_pd(c, _mm_mul_pd(t, dir_x)));
        const __m128d hit_z = to_float(_mm_add_pd(e, _mm_mul_pd(t, dir_z)));
        alignas(16) double lanes[3][2];
        _mm_store_pd(lanes[0], t);
        _mm_store_pd(lanes[1], hit_x);
        _mm_store_pd(lanes[2], hit_z);
        for (int i = 0; i < 2; ++i)
            hits[b + i] = PlaneHit{static_cast<float>(lanes[0][i]), static_cast<float>(lanes[1][i]),
                                   static_cast<float>(lanes[2][i])};
    }
}
#endif

#if defined(__SSE2__)
// Each 32-bit lane clamped to 0 .. 255.
inline __m128i clamp_byte(__m128i c) {
    c = _mm_andnot_si128(_mm_cmplt_epi32(c, _mm_setzero_si128()), c);
    const __m128i over = _mm_cmpgt_epi32(c, _mm_set1_epi32(255));
    return _mm_or_si128(_mm_andnot_si128(over, c), _mm_and_si128(over, _mm_set1_epi32(255)));
}

// Four pixels of a block row from their accumulators, as the scalar loop draws them: the skip
// test, the shifted texel and the clamped shading all in 32-bit lanes; texel bytes read one by one.
inline void shade_four(uint16_t* out, __m128i u, __m128i v, __m128i s, const RgbTexture& texture, int g) {
    const __m128i shade = _mm_srai_epi32(s, BLOCK_FRACTION_BITS);
    const int skipped = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(shade, _mm_set1_epi32(SHADE_SKIP - 1))));
    if (skipped == 0xF) return;
    // Only the low 8 bits of each coordinate count, so a logical shift serves.
    const __m128i byte = _mm_set1_epi32(0xFF), shift = _mm_set1_epi32(g);
    const __m128i tu = _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(u, BLOCK_FRACTION_BITS), shift), byte);
    const __m128i tv = _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(v, BLOCK_FRACTION_BITS), shift), byte);
    const __m128i index = _mm_or_si128(_mm_slli_epi32(tv, 8), tu);
    const uint8_t* t0 = texture.bytes + 3 * _mm_extract_epi16(index, 0);
    const uint8_t* t1 = texture.bytes + 3 * _mm_extract_epi16(index, 2);
    const uint8_t* t2 = texture.bytes + 3 * _mm_extract_epi16(index, 4);
    const uint8_t* t3 = texture.bytes + 3 * _mm_extract_epi16(index, 6);
    // channel = clamp(texel + 25 - shade), wrapping in 32 bits as wrap_sub does.
    const __m128i bias = _mm_sub_epi32(_mm_set1_epi32(SHADE_BIAS), shade);
    const __m128i red = clamp_byte(_mm_add_epi32(_mm_setr_epi32(t0[0], t1[0], t2[0], t3[0]), bias));
    const __m128i green = clamp_byte(_mm_add_epi32(_mm_setr_epi32(t0[1], t1[1], t2[1], t3[1]), bias));
    const __m128i blue = clamp_byte(_mm_add_epi32(_mm_setr_epi32(t0[2], t1[2], t2[2], t3[2]), bias));
    const __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(red, 3), 11),
                                                    _mm_slli_epi32(_mm_srli_epi32(green, 2), 5)),
                                       _mm_srli_epi32(blue, 3));
    if (!(skipped & 1)) out[0] = static_cast<uint16_t>(_mm_extract_epi16(pixel, 0));
    if (!(skipped & 2)) out[1] = static_cast<uint16_t>(_mm_extract_epi16(pixel, 2));
    if (!(skipped & 4)) out[2] = static_cast<uint16_t>(_mm_extract_epi16(pixel, 4));
    if (!(skipped & 8)) out[3] = static_cast<uint16_t>(_mm_extract_epi16(pixel, 6));
}
#endif

// The block between points (a - 1, b - 1) and (a, b), from the grids.
template <typename Texture>
void fill_block(int a, int b, Frame16& frame, const Texture& texture, int g, const BlockGrid& u_grid,
                const BlockGrid& v_grid, const BlockGrid& shade_grid) {
    const int point = a * BLOCK_GRID_ROWS + b;
    const int p00 = point - BLOCK_GRID_ROWS - 1, p10 = point - 1, p01 = point - BLOCK_GRID_ROWS;
    BlockRamp ru = make_block_ramp(u_grid.values[p00], u_grid.values[p10], u_grid.values[p01], u_grid.values[point]);
    BlockRamp rv = make_block_ramp(v_grid.values[p00], v_grid.values[p10], v_grid.values[p01], v_grid.values[point]);
    BlockRamp rs = make_block_ramp(shade_grid.values[p00], shade_grid.values[p10], shade_grid.values[p01],
                                   shade_grid.values[point]);

    uint16_t* out = frame.pixels + (8 * b - 4) * SCREEN_WIDTH + (8 * a - 4);
    for (int k = 0; k < BLOCK_SIZE; ++k, out += SCREEN_WIDTH) {
        int32_t u = ru.row_start, v = rv.row_start, s = rs.row_start;
        int j = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<Texture, RgbTexture>) {
            for (; j < BLOCK_SIZE; j += 4) {
                // Accumulators after j to j + 3 steps, four pixels at a time in 32-bit lanes.
                const auto lanes = [j](int32_t start, int32_t step) {
                    const uint32_t d = static_cast<uint32_t>(step);
                    const uint32_t at = static_cast<uint32_t>(start) + static_cast<uint32_t>(j) * d;
                    return _mm_setr_epi32(static_cast<int>(at), static_cast<int>(at + d),
                                          static_cast<int>(at + 2 * d), static_cast<int>(at + 3 * d));
                };
                shade_four(out + j, lanes(u, ru.pixel_step), lanes(v, rv.pixel_step), lanes(s, rs.pixel_step),
                           texture, g);
            }
        }
#endif
        for (; j < BLOCK_SIZE; ++j) {
            const int32_t pixel_shade = sar(s, BLOCK_FRACTION_BITS);
            if (pixel_shade < SHADE_SKIP) {
                const uint32_t tu = static_cast<uint32_t>(wrap_sub(sar(u, BLOCK_FRACTION_BITS), g)) & 0xFFu;
                const uint32_t tv = static_cast<uint32_t>(wrap_add(sar(v, BLOCK_FRACTION_BITS), g)) & 0xFFu;
                const uint32_t index = tv * 256 + tu;
                int red, green, blue;
                if constexpr (std::is_same_v<Texture, RgbTexture>) {
                    const uint8_t* texel = texture.bytes + index * 3;
                    red = texel[0], green = texel[1], blue = texel[2];
                } else {
                    const uint32_t texel = texture.texels[index];
                    red = static_cast<int>(texel >> 16), green = static_cast<int>(texel >> 8 & 0xFFu),
                    blue = static_cast<int>(texel & 0xFFu);
                }
                out[j] = pack_rgb565(shade_channel(red, pixel_shade), shade_channel(green, pixel_shade),
                                     shade_channel(blue, pixel_shade));
            }
            u = wrap_add(u, ru.pixel_step);
            v = wrap_add(v, rv.pixel_step);
            s = wrap_add(s, rs.pixel_step);
        }
        next_block_row(ru);
        next_block_row(rv);
        next_block_row(rs);
    }
}

#if defined(__SSE2__)
// Corner shades within this bound keep every accumulator of the shade far from wrapping and every
// pixel's 25 - shade within 16 bits (or saturated beyond 255 either way).
constexpr int32_t FAST_SHADE_LIMIT = 1 << 16;

// The accumulators of one quantity for the 8 pixels of a row (two vectors of four 32-bit lanes),
// and what each row adds to them: row_start_step + j * pixel_step_step for pixel j. All wrap mod
// 2^32, so they match the ramp's sums exactly.
struct RowLanes {
    __m128i low, high, step_low, step_high;
};
inline RowLanes row_lanes(const BlockRamp& r) {
    const uint32_t start = static_cast<uint32_t>(r.row_start), step = static_cast<uint32_t>(r.pixel_step);
    const uint32_t down = static_cast<uint32_t>(r.row_start_step), turn = static_cast<uint32_t>(r.pixel_step_step);
    const auto four = [](uint32_t x, uint32_t d) {
        return _mm_setr_epi32(static_cast<int>(x), static_cast<int>(x + d), static_cast<int>(x + 2 * d),
                              static_cast<int>(x + 3 * d));
    };
    return RowLanes{four(start, step), four(start + 4 * step, step), four(down, turn), four(down + 4 * turn, turn)};
}
inline void next_row(RowLanes& r) {
    r.low = _mm_add_epi32(r.low, r.step_low);
    r.high = _mm_add_epi32(r.high, r.step_high);
}

// Four texels of 0x00RRGGBB, each channel plus its pixel's 16-bit bias (bias lanes b0 b0 b1 b1 ...
// for the four pixels), clamped to 0 .. 255 by the saturating pack, then RGB565 sign-extended in
// 32-bit lanes.
inline __m128i shade_texels(__m128i texels, __m128i pair_bias) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_adds_epi16(_mm_unpacklo_epi8(texels, zero), _mm_unpacklo_epi32(pair_bias, pair_bias));
    const __m128i second = _mm_adds_epi16(_mm_unpackhi_epi8(texels, zero), _mm_unpackhi_epi32(pair_bias, pair_bias));
    const __m128i t = _mm_packus_epi16(first, second);
    const __m128i p = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(t, 8), _mm_set1_epi32(0xF800)),
                                                _mm_and_si128(_mm_srli_epi32(t, 5), _mm_set1_epi32(0x07E0))),
                                   _mm_and_si128(_mm_srli_epi32(t, 3), _mm_set1_epi32(0x001F)));
    return _mm_srai_epi32(_mm_slli_epi32(p, 16), 16);
}

inline __m128i texel_index(__m128i u, __m128i v, __m128i shift) {
    // Only the low 8 bits of each coordinate count, so a logical shift serves.
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i tu = _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(u, BLOCK_FRACTION_BITS), shift), byte);
    const __m128i tv = _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(v, BLOCK_FRACTION_BITS), shift), byte);
    return _mm_or_si128(_mm_slli_epi32(tv, 8), tu);
}

inline __m128i gather_four(const Texture32& texture, __m128i index) {
    const uint32_t* t = texture.texels;
    return _mm_setr_epi32(static_cast<int>(t[_mm_extract_epi16(index, 0)]),
                          static_cast<int>(t[_mm_extract_epi16(index, 2)]),
                          static_cast<int>(t[_mm_extract_epi16(index, 4)]),
                          static_cast<int>(t[_mm_extract_epi16(index, 6)]));
}

// The block as fill_block draws it, a row of 8 pixels at a time, for corner shades within
// FAST_SHADE_LIMIT.
void fill_block_rows(int a, int b, Frame16& frame, const Texture32& texture, int g, const BlockGrid& u_grid,
                     const BlockGrid& v_grid, const BlockGrid& shade_grid) {
    const int point = a * BLOCK_GRID_ROWS + b;
    const int p00 = point - BLOCK_GRID_ROWS - 1, p10 = point - 1, p01 = point - BLOCK_GRID_ROWS;
    RowLanes u = row_lanes(
        make_block_ramp(u_grid.values[p00], u_grid.values[p10], u_grid.values[p01], u_grid.values[point]));
    RowLanes v = row_lanes(
        make_block_ramp(v_grid.values[p00], v_grid.values[p10], v_grid.values[p01], v_grid.values[point]));
    RowLanes s = row_lanes(make_block_ramp(shade_grid.values[p00], shade_grid.values[p10], shade_grid.values[p01],
                                           shade_grid.values[point]));
    const __m128i shift = _mm_set1_epi32(g), bias = _mm_set1_epi32(SHADE_BIAS);
    const __m128i skip_from = _mm_set1_epi16(SHADE_SKIP - 1);

    uint16_t* out = frame.pixels + (8 * b - 4) * SCREEN_WIDTH + (8 * a - 4);
    for (int k = 0; k < BLOCK_SIZE; ++k, out += SCREEN_WIDTH, next_row(u), next_row(v), next_row(s)) {
        // Shades fit 16 bits here; the pack saturates only beyond the limit's reach.
        const __m128i shade = _mm_packs_epi32(_mm_srai_epi32(s.low, BLOCK_FRACTION_BITS),
                                              _mm_srai_epi32(s.high, BLOCK_FRACTION_BITS));
        const __m128i skipped = _mm_cmpgt_epi16(shade, skip_from);
        const int skip_mask = _mm_movemask_epi8(skipped);
        if (skip_mask == 0xFFFF) continue;
        // 25 - shade per pixel, saturated to 16 bits (any value beyond 255 clamps alike).
        const __m128i pixel_bias = _mm_packs_epi32(_mm_sub_epi32(bias, _mm_srai_epi32(s.low, BLOCK_FRACTION_BITS)),
                                                   _mm_sub_epi32(bias, _mm_srai_epi32(s.high, BLOCK_FRACTION_BITS)));
        const __m128i low = shade_texels(gather_four(texture, texel_index(u.low, v.low, shift)),
                                         _mm_unpacklo_epi16(pixel_bias, pixel_bias));
        const __m128i high = shade_texels(gather_four(texture, texel_index(u.high, v.high, shift)),
                                          _mm_unpackhi_epi16(pixel_bias, pixel_bias));
        __m128i pixels = _mm_packs_epi32(low, high);
        __m128i* row = reinterpret_cast<__m128i*>(out);
        if (skip_mask != 0)
            pixels = _mm_or_si128(_mm_and_si128(skipped, _mm_loadu_si128(row)), _mm_andnot_si128(skipped, pixels));
        _mm_storeu_si128(row, pixels);
    }
}

inline bool within_fast_limit(int32_t q) { return q >= -FAST_SHADE_LIMIT && q <= FAST_SHADE_LIMIT; }
#endif

// The block of point (a, b) from the packed texture, eight pixels at a time where the corner shades allow.
void fill_packed_block(int a, int b, Frame16& frame, const Texture32& texture, int g, const BlockGrid& u_grid,
                       const BlockGrid& v_grid, const BlockGrid& shade_grid) {
#if defined(__SSE2__)
    const int point = a * BLOCK_GRID_ROWS + b;
    const int32_t* shade = shade_grid.values;
    if (within_fast_limit(shade[point]) && within_fast_limit(shade[point - 1]) &&
        within_fast_limit(shade[point - BLOCK_GRID_ROWS]) && within_fast_limit(shade[point - BLOCK_GRID_ROWS - 1])) {
        fill_block_rows(a, b, frame, texture, g, u_grid, v_grid, shade_grid);
        return;
    }
#endif
    fill_block(a, b, frame, texture, g, u_grid, v_grid, shade_grid);
}

// Which blocks the last render_plane draws, by grid point.
bool block_drawn[BLOCK_GRID_COLUMNS * BLOCK_GRID_ROWS];

}  // namespace

void render_plane_block(int a, int b, const PlaneCamera& camera, Frame16& frame, const RgbTexture& texture,
                        const PlaneGrids& grids) {
    const PlaneView view = make_view(camera);
    if (trace_point(view, a, b, grids.u, grids.v, grids.shade))
        fill_block(a, b, frame, texture, camera.texture_shift, grids.u, grids.v, grids.shade);
}

// A block reads only its own point's test and the grid values of its corners, all of which the
// calling order of render_plane_block has computed before it; so the points may be traced first
// and the blocks drawn afterwards, each band of grid rows on its own.
void render_plane(Frame16& frame, const Texture32& texture, const PlaneCamera& camera, const PlaneGrids& grids) {
    const PlaneView view = make_view(camera);
    const int g = camera.texture_shift;
    BlockGrid &u_grid = grids.u, &v_grid = grids.v, &shade_grid = grids.shade;
    // The grids are column-major: bands of whole columns keep each thread's writes to its own lines.
#if defined(__SSE2__)
    const PlaneRows rows = make_rows(view);
#endif
    for_each_band(BLOCK_GRID_COLUMNS, 5, [&](int first, int end) {
        for (int a = first; a < end; ++a) {
            PlaneHit hits[BLOCK_GRID_ROWS];
#if defined(__SSE2__)
            trace_column(view, rows, a, hits);
#else
            for (int b = 0; b < BLOCK_GRID_ROWS; ++b) hits[b] = trace_ray(view, a, b);
#endif
            for (int b = 0; b < BLOCK_GRID_ROWS; ++b)
                block_drawn[a * BLOCK_GRID_ROWS + b] = store_hit(view, a, b, hits[b], u_grid, v_grid, shade_grid);
        }
    });
    for_each_band(BLOCK_GRID_ROWS, 2, [&](int first, int end) {
        for (int b = first; b < end; ++b)
            for (int a = 0; a < BLOCK_GRID_COLUMNS; ++a)
                if (block_drawn[a * BLOCK_GRID_ROWS + b])
                    fill_packed_block(a, b, frame, texture, g, u_grid, v_grid, shade_grid);
    });
}

void reset_effects_state() {
    for (BlockGrid* grid : {&plane_u_grid, &plane_v_grid, &plane_shade_grid, &sphere_u_grid, &sphere_v_grid})
        std::memset(grid, 0, sizeof *grid);
}

}  // namespace tesmarak
