// Block-interpolated sphere: the inside of a textured sphere around the eye, one ray per grid point,
// the 8 x 8 block to the upper left filled by interpolation, texels drawn unshaded.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/effects.h"
#include "parallel/parallel.h"

namespace tesmarak {

BlockGrid sphere_u_grid, sphere_v_grid;

namespace {

constexpr double SPHERE_TEXTURE_SCALE = 0.08;  // texels per unit of the hit point's |x| and |y|

inline uint16_t pack_rgb565(const uint8_t* rgb) {
    return static_cast<uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
}

}  // namespace

// Rotation by alpha about x, beta about y and gamma about z, for row vectors. The products
// sin alpha sin beta and cos alpha sin beta are rounded to single precision before use.
RotationMatrix build_rotation_matrix(float sin_alpha, float sin_beta, float sin_gamma, float cos_alpha,
                                     float cos_beta, float cos_gamma) {
    const double sa = sin_alpha, sb = sin_beta, sg = sin_gamma, ca = cos_alpha, cb = cos_beta, cg = cos_gamma;
    const double sa_sb = static_cast<float>(sa * sb);
    const double ca_sb = static_cast<float>(ca * sb);
    RotationMatrix r;
    r.m[0] = static_cast<float>(cb * cg);
    r.m[1] = static_cast<float>(cb * sg);
    r.m[2] = -sin_beta;
    r.m[3] = static_cast<float>(sa_sb * cg - ca * sg);
    r.m[4] = static_cast<float>(sa_sb * sg + ca * cg);
    r.m[5] = static_cast<float>(sa * cb);
    r.m[6] = static_cast<float>(ca_sb * cg + sa * sg);
    r.m[7] = static_cast<float>(ca_sb * sg - sa * cg);
    r.m[8] = static_cast<float>(ca * cb);
    return r;
}

namespace {

// What every grid point of a frame shares: the rotation, the eye and the sphere.
struct SphereView {
    RotationMatrix rotation;
    int eye_x, eye_y, eye_z;
    int32_t qc;  // |E|^2 - R^2 in 32-bit integer arithmetic
};

SphereView make_view(const SphereCamera& camera) {
    const int eye_x = camera.eye_x, eye_y = camera.eye_y, eye_z = camera.eye_z, radius = camera.radius;
    const float alpha = camera.alpha, beta = camera.beta, gamma = camera.gamma;
    const int32_t qc = wrap_sub(
        wrap_add(wrap_add(wrap_mul(eye_x, eye_x), wrap_mul(eye_y, eye_y)), wrap_mul(eye_z, eye_z)),
        wrap_mul(radius, radius));
    return SphereView{build_rotation_matrix(sin_f(alpha), sin_f(beta), sin_f(gamma), cos_f(alpha), cos_f(beta),
                                            cos_f(gamma)),
                      eye_x, eye_y, eye_z, qc};
}

// The grid values of point (column, row); returns whether its block is drawn.
bool trace_point(const SphereView& view, int column, int row) {
    const float* m = view.rotation.m;
    const int eye_x = view.eye_x, eye_y = view.eye_y, eye_z = view.eye_z;

    // The ray (X0, Y0, 256) times M; the view's centre is 20 pixels above the frame's centre.
    const double x0 = 8 * column - 160, y0 = 8 * row - 100, z0 = 256;
    const float ray_x = static_cast<float>(x0 * m[0] + y0 * m[3] + z0 * m[6]);
    const float ray_y = static_cast<float>(x0 * m[1] + y0 * m[4] + z0 * m[7]);
    const float ray_z = static_cast<float>(x0 * m[2] + y0 * m[5] + z0 * m[8]);
    const double length = std::sqrt(static_cast<double>(ray_x) * ray_x + static_cast<double>(ray_y) * ray_y +
                                    static_cast<double>(ray_z) * ray_z);
    const float dx = static_cast<float>(ray_x / length);
    const float dy = static_cast<float>(ray_y / length);
    const float dz = static_cast<float>(ray_z / length);

    // |E + tD|^2 = R^2.
    const float qa = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy +
                                        static_cast<double>(dz) * dz);
    const float qb = static_cast<float>(
        2.0 * (static_cast<double>(eye_x) * dx + static_cast<double>(eye_y) * dy + static_cast<double>(eye_z) * dz));
    const float discriminant = static_cast<float>(static_cast<double>(qb) * qb - 4.0 * qa * view.qc);
    if (discriminant < 0.0f) return false;  // the ray misses: keep the point's last values
    const double root = std::sqrt(static_cast<double>(discriminant));
    const float t1 = static_cast<float>((-qb + root) / (2.0 * qa));
    const float t2 = static_cast<float>((-qb - root) / (2.0 * qa));
    const float t = t2 >= t1 ? t1 : t2;  // the smaller root: behind the eye when it is inside
    const float hit_x = static_cast<float>(eye_x + static_cast<double>(t) * dx);
    const float hit_y = static_cast<float>(eye_y + static_cast<double>(t) * dy);

    const int point = column * BLOCK_GRID_ROWS + row;
    sphere_u_grid.values[point] = round_to_int(std::fabs(static_cast<double>(hit_x)) * SPHERE_TEXTURE_SCALE);
    sphere_v_grid.values[point] = round_to_int(std::fabs(static_cast<double>(hit_y)) * SPHERE_TEXTURE_SCALE);
    return column >= 1 && row >= 1;
}

// Which blocks the last render_sphere draws, by grid point.
bool block_drawn[BLOCK_GRID_COLUMNS * BLOCK_GRID_ROWS];

#if defined(__SSE2__)
// Each lane rounded to float and back.
inline __m128d to_float(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

// round_to_int of each lane: round_half_even, then the conversion, which gives INT32_INDEFINITE
// for NaN and values out of range just as the scalar helper does.
inline __m128i round_to_int_pd(__m128d x) {
    const __m128d sign = _mm_set1_pd(-0.0), two_52 = _mm_set1_pd(4503599627370496.0);
    const __m128d magnitude = _mm_andnot_pd(sign, x);
    const __m128d rounded = _mm_or_pd(_mm_sub_pd(_mm_add_pd(magnitude, two_52), two_52), _mm_and_pd(sign, x));
    const __m128d small = _mm_cmplt_pd(magnitude, two_52);
    return _mm_cvttpd_epi32(_mm_or_pd(_mm_and_pd(small, rounded), _mm_andnot_pd(small, x)));
}

// trace_point for a column of points, two at a time, one in each double lane, in passes over all
// the column's pairs: a pass ends after its square roots or divisions, so their long latencies
// overlap across the independent pairs instead of waiting one for another. Every operation is the
// scalar one (IEEE double arithmetic, rounding to float where the scalar code rounds), so the
// grid values are the same bits; drawn[row] tells whether the point's block is drawn.
void trace_column(const SphereView& view, int column, bool drawn[BLOCK_GRID_ROWS]) {
    static_assert(BLOCK_GRID_ROWS % 2 == 0);
    constexpr int PAIRS = BLOCK_GRID_ROWS / 2;
    const float* m = view.rotation.m;
    const __m128d ex = _mm_set1_pd(view.eye_x), ey = _mm_set1_pd(view.eye_y), ez = _mm_set1_pd(view.eye_z);
    __m128d ray_x[PAIRS], ray_y[PAIRS], ray_z[PAIRS], length[PAIRS];
    __m128d dx[PAIRS], dy[PAIRS], dz[PAIRS], qb[PAIRS], two_qa[PAIRS], root[PAIRS], t[PAIRS];
    int misses[PAIRS];

    // The ray (X0, Y0, 256) times M, and its length.
    const __m128d x0 = _mm_set1_pd(8 * column - 160), z0 = _mm_set1_pd(256);
    for (int p = 0; p < PAIRS; ++p) {
        const __m128d y0 = _mm_setr_pd(8 * (2 * p) - 100, 8 * (2 * p + 1) - 100);
        const auto component = [&](int a, int b, int c) {
            return to_float(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x0, _mm_set1_pd(m[a])), _mm_mul_pd(y0, _mm_set1_pd(m[b]))),
                                       _mm_mul_pd(z0, _mm_set1_pd(m[c]))));
        };
        ray_x[p] = component(0, 3, 6);
        ray_y[p] = component(1, 4, 7);
        ray_z[p] = component(2, 5, 8);
        length[p] = _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(ray_x[p], ray_x[p]), _mm_mul_pd(ray_y[p], ray_y[p])),
                                           _mm_mul_pd(ray_z[p], ray_z[p])));
    }
    // The unit ray; then the quadratic |E + tD|^2 = R^2 and the root of its discriminant.
    for (int p = 0; p < PAIRS; ++p) {
        dx[p] = to_float(_mm_div_pd(ray_x[p], length[p]));
        dy[p] = to_float(_mm_div_pd(ray_y[p], length[p]));
        dz[p] = to_float(_mm_div_pd(ray_z[p], length[p]));
    }
    for (int p = 0; p < PAIRS; ++p) {
        const __m128d qa = to_float(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx[p], dx[p]), _mm_mul_pd(dy[p], dy[p])), _mm_mul_pd(dz[p], dz[p])));
        qb[p] = to_float(_mm_mul_pd(
            _mm_set1_pd(2.0),
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(ex, dx[p]), _mm_mul_pd(ey, dy[p])), _mm_mul_pd(ez, dz[p]))));
        const __m128d discriminant = to_float(
            _mm_sub_pd(_mm_mul_pd(qb[p], qb[p]), _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(4.0), qa), _mm_set1_pd(view.qc))));
        misses[p] = _mm_movemask_pd(_mm_cmplt_pd(discriminant, _mm_setzero_pd()));
        root[p] = _mm_sqrt_pd(discriminant);
        two_qa[p] = _mm_mul_pd(_mm_set1_pd(2.0), qa);
    }
    // The smaller root is always t2: with root >= 0 and 2 qa > 0, -qb - root <= -qb + root and
    // rounding keeps the order. Where the two are equal they differ at most in the sign of a zero,
    // which the hit point's absolute value drops; where 2 qa is 0 or NaN both are NaN.
    for (int p = 0; p < PAIRS; ++p)
        t[p] = to_float(_mm_div_pd(_mm_sub_pd(_mm_xor_pd(qb[p], _mm_set1_pd(-0.0)), root[p]), two_qa[p]));
    // The hit point's |x| and |y| in texels.
    const __m128d sign = _mm_set1_pd(-0.0), scale = _mm_set1_pd(SPHERE_TEXTURE_SCALE);
    for (int p = 0; p < PAIRS; ++p) {
        const __m128d hit_x = to_float(_mm_add_pd(ex, _mm_mul_pd(t[p], dx[p])));
        const __m128d hit_y = to_float(_mm_add_pd(ey, _mm_mul_pd(t[p], dy[p])));
        const __m128i u = round_to_int_pd(_mm_mul_pd(_mm_andnot_pd(sign, hit_x), scale));
        const __m128i v = round_to_int_pd(_mm_mul_pd(_mm_andnot_pd(sign, hit_y), scale));
        const int row = 2 * p, point = column * BLOCK_GRID_ROWS + row;
        for (int lane = 0; lane < 2; ++lane) {
            drawn[row + lane] = false;
            if (misses[p] & (1 << lane)) continue;  // the ray misses: keep the point's last values
            sphere_u_grid.values[point + lane] = _mm_cvtsi128_si32(lane == 0 ? u : _mm_srli_si128(u, 4));
            sphere_v_grid.values[point + lane] = _mm_cvtsi128_si32(lane == 0 ? v : _mm_srli_si128(v, 4));
            drawn[row + lane] = column >= 1 && row + lane >= 1;
        }
    }
}
#endif

// The block between points (column - 1, row - 1) and (column, row); texel(u, v) gives the RGB565
// pixel of the wrapped coordinates.
template <typename Texel>
void fill_block(Frame16& frame, int column, int row, Texel texel) {
    const int point = column * BLOCK_GRID_ROWS + row;
    const int p00 = point - BLOCK_GRID_ROWS - 1, p10 = point - 1, p01 = point - BLOCK_GRID_ROWS;
    const int32_t* ug = sphere_u_grid.values;
    const int32_t* vg = sphere_v_grid.values;
    BlockRamp ru = make_block_ramp(ug[p00], ug[p10], ug[p01], ug[point]);
    BlockRamp rv = make_block_ramp(vg[p00], vg[p10], vg[p01], vg[point]);

    uint16_t* out = frame.pixels + (8 * row - 4) * SCREEN_WIDTH + (8 * column - 4);
    for (int k = 0; k < BLOCK_SIZE; ++k, out += SCREEN_WIDTH) {
        int32_t u = ru.row_start, v = rv.row_start;
        for (int j = 0; j < BLOCK_SIZE; ++j) {
            const uint32_t tu = static_cast<uint32_t>(sar(u, BLOCK_FRACTION_BITS)) & 0xFFu;
            const uint32_t tv = static_cast<uint32_t>(sar(v, BLOCK_FRACTION_BITS)) & 0xFFu;
            out[j] = texel(tv * 256 + tu);
            u = wrap_add(u, ru.pixel_step);
            v = wrap_add(v, rv.pixel_step);
        }
        next_block_row(ru);
        next_block_row(rv);
    }
}

// fill_block from the packed texture. Accumulator j of row k is row_start + j pixel_step after k
// row steps, so from one row to the next it grows by row_start_step + j pixel_step_step: the
// eight accumulators of each coordinate live in two vectors that move by two fixed vectors per
// row, all additions wrapping as the scalar ones. The texel reads stay one by one.
void fill_block_packed(Frame16& frame, int column, int row, const Texture565& texture) {
#if defined(__SSE2__)
    const int point = column * BLOCK_GRID_ROWS + row;
    const int p00 = point - BLOCK_GRID_ROWS - 1, p10 = point - 1, p01 = point - BLOCK_GRID_ROWS;
    const int32_t* ug = sphere_u_grid.values;
    const int32_t* vg = sphere_v_grid.values;
    const BlockRamp ru = make_block_ramp(ug[p00], ug[p10], ug[p01], ug[point]);
    const BlockRamp rv = make_block_ramp(vg[p00], vg[p10], vg[p01], vg[point]);
    // start + j step for j = 0 to 3, and 4 step.
    const auto ramp = [](int32_t start, int32_t step, __m128i& quad_step) {
        const __m128i s = _mm_set1_epi32(step);
        const __m128i s2 = _mm_add_epi32(s, s);
        quad_step = _mm_add_epi32(s2, s2);
        const __m128i steps = _mm_add_epi32(_mm_and_si128(s, _mm_setr_epi32(0, -1, 0, -1)),
                                            _mm_and_si128(s2, _mm_setr_epi32(0, 0, -1, -1)));
        return _mm_add_epi32(_mm_set1_epi32(start), steps);
    };
    __m128i u4, v4, du4, dv4;
    __m128i u_lo = ramp(ru.row_start, ru.pixel_step, u4);
    __m128i v_lo = ramp(rv.row_start, rv.pixel_step, v4);
    const __m128i du_lo = ramp(ru.row_start_step, ru.pixel_step_step, du4);
    const __m128i dv_lo = ramp(rv.row_start_step, rv.pixel_step_step, dv4);
    __m128i u_hi = _mm_add_epi32(u_lo, u4), v_hi = _mm_add_epi32(v_lo, v4);
    const __m128i du_hi = _mm_add_epi32(du_lo, du4), dv_hi = _mm_add_epi32(dv_lo, dv4);

    const __m128i byte = _mm_set1_epi32(0xFF), high_byte = _mm_set1_epi32(0xFF00);
    const uint16_t* texels = texture.texels;
    uint16_t* out = frame.pixels + (8 * row - 4) * SCREEN_WIDTH + (8 * column - 4);
    for (int k = 0; k < BLOCK_SIZE; ++k, out += SCREEN_WIDTH) {
        // Texel index ((v >> 14) & 255) << 8 | ((u >> 14) & 255): bits 14 to 21 of each; pixel j
        // in the low half of lane j, pixel j + 4 in its high half.
        const __m128i i_lo = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v_lo, 6), high_byte),
                                          _mm_and_si128(_mm_srli_epi32(u_lo, 14), byte));
        const __m128i i_hi = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v_hi, 6), high_byte),
                                          _mm_and_si128(_mm_srli_epi32(u_hi, 14), byte));
        const __m128i index = _mm_or_si128(i_lo, _mm_slli_epi32(i_hi, 16));
        out[0] = texels[_mm_extract_epi16(index, 0)];
        out[1] = texels[_mm_extract_epi16(index, 2)];
        out[2] = texels[_mm_extract_epi16(index, 4)];
        out[3] = texels[_mm_extract_epi16(index, 6)];
        out[4] = texels[_mm_extract_epi16(index, 1)];
        out[5] = texels[_mm_extract_epi16(index, 3)];
        out[6] = texels[_mm_extract_epi16(index, 5)];
        out[7] = texels[_mm_extract_epi16(index, 7)];
        u_lo = _mm_add_epi32(u_lo, du_lo);
        u_hi = _mm_add_epi32(u_hi, du_hi);
        v_lo = _mm_add_epi32(v_lo, dv_lo);
        v_hi = _mm_add_epi32(v_hi, dv_hi);
    }
#else
    fill_block(frame, column, row, [&texture](uint32_t t) { return texture.texels[t]; });
#endif
}

}  // namespace

void render_sphere_block(Frame16& frame, int column, int row, const SphereCamera& camera, const RgbTexture& texture) {
    const SphereView view = make_view(camera);
    if (trace_point(view, column, row))
        fill_block(frame, column, row, [&texture](uint32_t t) { return pack_rgb565(texture.bytes + 3 * t); });
}

namespace {

// Every point traced; then the blocks drawn, and with on_black the blocks whose ray missed and the
// 4-pixel border set to 0, which leaves the frame as a clear to 0 before the drawing would.
void draw_sphere(Frame16& frame, const SphereView& view, const Texture565& texture, bool on_black) {
    // The grids are column-major: bands of whole columns keep each thread's writes to its own lines.
    for_each_band(BLOCK_GRID_COLUMNS, 5, [&](int first, int end) {
        for (int column = first; column < end; ++column) {
#if defined(__SSE2__)
            trace_column(view, column, &block_drawn[column * BLOCK_GRID_ROWS]);
#else
            for (int row = 0; row < BLOCK_GRID_ROWS; ++row)
                block_drawn[column * BLOCK_GRID_ROWS + row] = trace_point(view, column, row);
#endif
        }
    });
    for_each_band(BLOCK_GRID_ROWS, 2, [&](int first, int end) {
        for (int row = first; row < end; ++row) {
            for (int column = 0; column < BLOCK_GRID_COLUMNS; ++column) {
                if (block_drawn[column * BLOCK_GRID_ROWS + row]) {
                    fill_block_packed(frame, column, row, texture);
                } else if (on_black && column >= 1 && row >= 1) {
                    uint16_t* out = frame.pixels + (8 * row - 4) * SCREEN_WIDTH + (8 * column - 4);
                    for (int k = 0; k < BLOCK_SIZE; ++k) std::memset(out + k * SCREEN_WIDTH, 0, BLOCK_SIZE * 2);
                }
            }
            if (!on_black) continue;
            // The border: rows 0-3 above grid row 1's blocks, rows 236-239 below row 29's, and
            // the 4 pixels left and right of every block row.
            if (row == 0) std::memset(frame.pixels, 0, 4 * SCREEN_WIDTH * 2);
            if (row == BLOCK_GRID_ROWS - 1)
                std::memset(frame.pixels + (SCREEN_HEIGHT - 4) * SCREEN_WIDTH, 0, 4 * SCREEN_WIDTH * 2);
            if (row >= 1) {
                for (int y = 8 * row - 4; y < 8 * row + 4; ++y) {
                    std::memset(frame.pixels + y * SCREEN_WIDTH, 0, 4 * 2);
                    std::memset(frame.pixels + y * SCREEN_WIDTH + SCREEN_WIDTH - 4, 0, 4 * 2);
                }
            }
        }
    });
}

}  // namespace

// As with the plane, a block reads only values its own point and its three upper-left
// neighbours received before it, so all points are traced first and the blocks drawn after.
void render_sphere(Frame16& frame, const SphereCamera& camera, const Texture565& texture) {
    draw_sphere(frame, make_view(camera), texture, false);
}

void render_sphere_on_black(Frame16& frame, const SphereCamera& camera, const Texture565& texture) {
    draw_sphere(frame, make_view(camera), texture, true);
}

}  // namespace tesmarak
