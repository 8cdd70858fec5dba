// The textured tunnel behind the object, and the 32-bit frame's way to the RGB565 display.
#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#endif

#include "common/exact.h"
#include "object3d/object3d.h"
#include "parallel/parallel.h"

namespace tesmarak {

namespace {

inline constexpr double TUNNEL_RADIUS_SQUARED = 65536.0;  // radius 256
inline constexpr double INV_PI_3_1415 = 0.31831927423205475;  // 1 / 3.1415: v spans 0 to 256 over a half turn
inline constexpr double SHADE_SCALE = 20000.0;                 // shade = 20000 / distance to the wall
inline constexpr int32_t SHADE_MAX = 63;
inline constexpr int TUNNEL_CELL = 8;  // pixels between grid points

// Byte 0 of a pixel to red (bits 11-15), byte 1 to green (5-10), byte 2 to blue (0-4); byte 3 unused.
inline uint16_t rgb565(uint32_t pixel) {
    return static_cast<uint16_t>((pixel & 0xF8u) << 8 | (pixel >> 8 & 0xFCu) << 3 | (pixel >> 16 & 0xFFu) >> 3);
}

#if defined(__SSE2__)
// rgb565 of four pixels, in 32-bit lanes: 8 * word = (b0 & 0xF8) * 2048 + (b2 & 0xF8) (one
// multiply-add of the lane's two halves) + (b1 & 0xFC) << 6, then taken down 3 bits and
// sign-extended from 16, so that a signed narrowing keeps it as it is.
inline __m128i rgb565_lanes(__m128i px) {
    const __m128i red_blue = _mm_set1_epi32(0x00F800F8), green = _mm_set1_epi32(0xFC00);
    const __m128i factors = _mm_set1_epi32(1 << 16 | 2048);  // words (2048, 1)
    const __m128i eight = _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(px, red_blue), factors),
                                        _mm_srli_epi32(_mm_and_si128(px, green), 2));
    return _mm_srai_epi32(_mm_slli_epi32(eight, 13), 16);
}
// rgb565 of eight pixels, as eight words.
inline __m128i rgb565_words(__m128i first4, __m128i next4) {
    return _mm_packs_epi32(rgb565_lanes(first4), rgb565_lanes(next4));
}
#endif

// The low 32 bits of round(x) taken as a 64-bit integer.
int32_t round_low32(double x) { return static_cast<int32_t>(static_cast<uint32_t>(round_to_int64(x))); }

// v of the wall point (px, py): its angle around the axis, 0 to 256 over a half turn.
int32_t wall_angle(int32_t px, int32_t py) {
    return round_to_int(std::fabs(std::atan2(static_cast<double>(py), static_cast<double>(px))) * 256.0 *
                        INV_PI_3_1415);
}

// The rays from a target on the axis meet the wall at integer points 255.29 to 256.71 units from
// it (each coordinate rounded), so wall_angle is kept for every point from WALL_INNER to
// WALL_OUTER units away: per row y, |x| from `first` to `last`, x >= 0 then x < 0.
constexpr int WALL_INNER = 255, WALL_OUTER = 257;
constexpr int WALL_ROWS = 2 * WALL_OUTER + 1;  // y = -WALL_OUTER .. WALL_OUTER

constexpr int32_t isqrt(int32_t n) {  // floor(sqrt(n)), n >= 0
    int32_t r = 0;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}
struct WallRow {
    int16_t first, last;  // |x| range; empty when first > last
    int32_t offset;       // of the row's first entry (x = first) in the values
};
constexpr WallRow wall_row(int32_t y) {
    const int32_t inner = WALL_INNER * WALL_INNER - y * y, outer = WALL_OUTER * WALL_OUTER - y * y;
    int32_t first = inner <= 0 ? 0 : isqrt(inner);
    if (first * first < inner) ++first;
    return WallRow{static_cast<int16_t>(first), static_cast<int16_t>(isqrt(outer)), 0};
}
constexpr int wall_entries() {
    int n = 0;
    for (int y = -WALL_OUTER; y <= WALL_OUTER; ++y) {
        const WallRow row = wall_row(y);
        n += 2 * (row.last - row.first + 1);
    }
    return n;
}

struct WallAngleTable {
    bool built;
    WallRow rows[WALL_ROWS];
    int16_t values[wall_entries()];
};
WallAngleTable wall_angles;

// wall_angle from the table where the point is in it, else computed.
inline int32_t wall_angle_of(int32_t px, int32_t py) {
    const uint32_t row_index = static_cast<uint32_t>(py) + WALL_OUTER;
    if (wall_angles.built && row_index < WALL_ROWS) {
        const WallRow& row = wall_angles.rows[row_index];
        const int64_t distance = px < 0 ? -int64_t{px} : px;
        if (distance >= row.first && distance <= row.last) {
            const int32_t along = static_cast<int32_t>(distance) - row.first;
            return wall_angles.values[row.offset + along + (px < 0 ? row.last - row.first + 1 : 0)];
        }
    }
    return wall_angle(px, py);
}

}  // namespace

void build_wall_angle_table() {
    int32_t offset = 0;
    for (int32_t y = -WALL_OUTER; y <= WALL_OUTER; ++y) {
        WallRow row = wall_row(y);
        row.offset = offset;
        wall_angles.rows[y + WALL_OUTER] = row;
        for (int32_t x = row.first; x <= row.last; ++x)
            wall_angles.values[offset++] = static_cast<int16_t>(wall_angle(x, y));
        for (int32_t x = row.first; x <= row.last; ++x)
            wall_angles.values[offset++] = static_cast<int16_t>(wall_angle(-x, y));
    }
    wall_angles.built = true;
}

void reset_wall_angle_table() { wall_angles = WallAngleTable{}; }

namespace {

// Where the rays start: the target, as float.
struct RayOrigin {
    float ox, oy, oz;
};

// u, v and shade of grid point `index` (row * 41 + column) from its integer wall point and its
// shade before the clamp.
inline void store_grid_point(int index, int32_t px, int32_t py, int32_t pz, int32_t shade) {
    // A quarter of the axial position; the unsigned shift only differs from an arithmetic one
    // above bit 29, which the texel index never reads.
    tunnel_grid.u[index] = static_cast<int32_t>(static_cast<uint32_t>(pz) >> 2);
    tunnel_grid.v[index] = wall_angle_of(px, py);
    tunnel_grid.shade[index] = static_cast<uint32_t>(shade) > SHADE_MAX ? SHADE_MAX : shade;
}

// The view axis passes through grid point (20, 15), pixel (160, 120).
inline float grid_x(int index) { return static_cast<float>(-160 + TUNNEL_CELL * (index % TUNNEL_GRID_COLUMNS)); }
inline float grid_y(int index) { return static_cast<float>(-120 + TUNNEL_CELL * (index / TUNNEL_GRID_COLUMNS)); }

void trace_grid_point(int index, const Rotation& view, RayOrigin o) {
    float d[3] = {grid_x(index), grid_y(index), 256.0f};
    rotate_direction(view, d);
    const double dx0 = d[0], dy0 = d[1], dz0 = d[2];
    const double k = 1.0 / std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0);
    const float dx = static_cast<float>(dx0 * k), dy = static_cast<float>(dy0 * k), dz = static_cast<float>(dz0 * k);

    // s: distance along the unit ray to the wall of the cylinder around the z axis.
    float q = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    if (q == 0.0f) q = 1.0f;
    const float s = static_cast<float>(std::sqrt(TUNNEL_RADIUS_SQUARED / q));

    const double sd = s;
    store_grid_point(index, round_low32(sd * dx + o.ox), round_low32(sd * dy + o.oy), round_low32(sd * dz + o.oz),
                     round_to_int(SHADE_SCALE / sd));
}

#if defined(__SSE2__)
// Grid points traced together: their wall points before rounding, those rounded to 32 bits
// (INT32_INDEFINITE where they do not fit), and their shades before the clamp.
constexpr int TRACE_CHUNK = 2 * TUNNEL_GRID_COLUMNS;  // points, an even number
struct TracedChunk {
    alignas(16) double wall[3][TRACE_CHUNK];
    alignas(16) int32_t rounded[3][TRACE_CHUNK];
    alignas(16) int32_t shade[TRACE_CHUNK];
};

// trace_grid_point for points index and index + 1 (index even), one in each double lane, up to
// the rounding: the same operations in the same order, each rounded as the scalar one is (to
// float where that is float). Their results go to lanes at and at + 1 of the chunk.
[[gnu::always_inline]] inline void trace_grid_pair(int index, const Rotation& view, RayOrigin o, TracedChunk& out,
                                                   int at) {
    const auto both = [](double value) { return _mm_set1_pd(value); };
    const auto to_float = [](__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); };  // rounded to float, widened
    const __m128d x = _mm_setr_pd(grid_x(index), grid_x(index + 1));
    const __m128d y = _mm_setr_pd(grid_y(index), grid_y(index + 1));
    const __m128d z = both(256.0);
    // rotate_direction: about x, then y, then z, each coordinate kept as float.
    const __m128d z1 = to_float(_mm_sub_pd(_mm_mul_pd(both(view.cos_x), z), _mm_mul_pd(both(view.sin_x), y)));
    const __m128d y1 = to_float(_mm_add_pd(_mm_mul_pd(both(view.sin_x), z), _mm_mul_pd(both(view.cos_x), y)));
    const __m128d z2 = to_float(_mm_sub_pd(_mm_mul_pd(both(view.cos_y), z1), _mm_mul_pd(both(view.sin_y), x)));
    const __m128d x2 = to_float(_mm_add_pd(_mm_mul_pd(both(view.sin_y), z1), _mm_mul_pd(both(view.cos_y), x)));
    const __m128d x3 = to_float(_mm_sub_pd(_mm_mul_pd(both(view.cos_z), x2), _mm_mul_pd(both(view.sin_z), y1)));
    const __m128d y3 = to_float(_mm_add_pd(_mm_mul_pd(both(view.sin_z), x2), _mm_mul_pd(both(view.cos_z), y1)));

    const __m128d length = _mm_sqrt_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(x3, x3), _mm_mul_pd(y3, y3)), _mm_mul_pd(z2, z2)));
    const __m128d k = _mm_div_pd(both(1.0), length);
    const __m128d dx = to_float(_mm_mul_pd(x3, k)), dy = to_float(_mm_mul_pd(y3, k)), dz = to_float(_mm_mul_pd(z2, k));

    __m128 q = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
    const __m128 on_axis = _mm_cmpeq_ps(q, _mm_setzero_ps());
    q = _mm_or_ps(_mm_andnot_ps(on_axis, q), _mm_and_ps(on_axis, _mm_set1_ps(1.0f)));
    const __m128d sd = to_float(_mm_sqrt_pd(_mm_div_pd(both(TUNNEL_RADIUS_SQUARED), _mm_cvtps_pd(q))));

    // Rounded to the nearest, ties to even (the default rounding mode); a lane that does not fit
    // in 32 bits reads INT32_INDEFINITE.
    const __m128d wall[3] = {_mm_add_pd(_mm_mul_pd(sd, dx), both(o.ox)), _mm_add_pd(_mm_mul_pd(sd, dy), both(o.oy)),
                             _mm_add_pd(_mm_mul_pd(sd, dz), both(o.oz))};
    for (int a = 0; a < 3; ++a) {
        _mm_store_pd(out.wall[a] + at, wall[a]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.rounded[a] + at), _mm_cvtpd_epi32(wall[a]));
    }
    // round_to_int's own result, INT32_INDEFINITE included.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.shade + at), _mm_cvtpd_epi32(_mm_div_pd(both(SHADE_SCALE), sd)));
}

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
// trace_grid_pair for G groups of four points from index on (index even), each group in one
// four-lane AVX vector: the same operations (multiplications and additions kept apart). Each step
// is taken for every group before the next, so that the groups' long chains of dependent
// divisions and square roots overlap.
__attribute__((target("avx2"))) inline __m256d all(double value) { return _mm256_set1_pd(value); }
__attribute__((target("avx2"))) inline __m256d to_float(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }
template <int G>
__attribute__((target("avx2"))) inline void trace_grid_quads(int index, const Rotation& view, RayOrigin o,
                                                             TracedChunk& out, int at) {
    __m256d x[G], y[G], z1[G], y1[G], z2[G], x2[G], x3[G], y3[G], k[G], dx[G], dy[G], dz[G], sd[G];
    for (int g = 0; g < G; ++g) {
        const int i = index + 4 * g;
        x[g] = _mm256_setr_pd(grid_x(i), grid_x(i + 1), grid_x(i + 2), grid_x(i + 3));
        y[g] = _mm256_setr_pd(grid_y(i), grid_y(i + 1), grid_y(i + 2), grid_y(i + 3));
    }
    const __m256d z = all(256.0);
    for (int g = 0; g < G; ++g) {
        z1[g] = to_float(_mm256_sub_pd(_mm256_mul_pd(all(view.cos_x), z), _mm256_mul_pd(all(view.sin_x), y[g])));
        y1[g] = to_float(_mm256_add_pd(_mm256_mul_pd(all(view.sin_x), z), _mm256_mul_pd(all(view.cos_x), y[g])));
    }
    for (int g = 0; g < G; ++g) {
        z2[g] = to_float(_mm256_sub_pd(_mm256_mul_pd(all(view.cos_y), z1[g]), _mm256_mul_pd(all(view.sin_y), x[g])));
        x2[g] = to_float(_mm256_add_pd(_mm256_mul_pd(all(view.sin_y), z1[g]), _mm256_mul_pd(all(view.cos_y), x[g])));
    }
    for (int g = 0; g < G; ++g) {
        x3[g] = to_float(_mm256_sub_pd(_mm256_mul_pd(all(view.cos_z), x2[g]), _mm256_mul_pd(all(view.sin_z), y1[g])));
        y3[g] = to_float(_mm256_add_pd(_mm256_mul_pd(all(view.sin_z), x2[g]), _mm256_mul_pd(all(view.cos_z), y1[g])));
    }
    for (int g = 0; g < G; ++g)
        k[g] = _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x3[g], x3[g]), _mm256_mul_pd(y3[g], y3[g])),
                                            _mm256_mul_pd(z2[g], z2[g])));
    for (int g = 0; g < G; ++g) k[g] = _mm256_div_pd(all(1.0), k[g]);
    for (int g = 0; g < G; ++g) {
        dx[g] = to_float(_mm256_mul_pd(x3[g], k[g]));
        dy[g] = to_float(_mm256_mul_pd(y3[g], k[g]));
        dz[g] = to_float(_mm256_mul_pd(z2[g], k[g]));
    }
    for (int g = 0; g < G; ++g) {
        __m128 q = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(dx[g], dx[g]), _mm256_mul_pd(dy[g], dy[g])));
        const __m128 on_axis = _mm_cmpeq_ps(q, _mm_setzero_ps());
        q = _mm_or_ps(_mm_andnot_ps(on_axis, q), _mm_and_ps(on_axis, _mm_set1_ps(1.0f)));
        sd[g] = _mm256_div_pd(all(TUNNEL_RADIUS_SQUARED), _mm256_cvtps_pd(q));
    }
    for (int g = 0; g < G; ++g) sd[g] = to_float(_mm256_sqrt_pd(sd[g]));
    for (int g = 0; g < G; ++g) {
        const int lane = at + 4 * g;
        const __m256d wall[3] = {_mm256_add_pd(_mm256_mul_pd(sd[g], dx[g]), all(o.ox)),
                                 _mm256_add_pd(_mm256_mul_pd(sd[g], dy[g]), all(o.oy)),
                                 _mm256_add_pd(_mm256_mul_pd(sd[g], dz[g]), all(o.oz))};
        for (int a = 0; a < 3; ++a) {
            _mm256_storeu_pd(out.wall[a] + lane, wall[a]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.rounded[a] + lane), _mm256_cvtpd_epi32(wall[a]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.shade + lane),
                         _mm256_cvtpd_epi32(_mm256_div_pd(all(SHADE_SCALE), sd[g])));
    }
}

// The chunk's rays sixteen at a time (four groups overlap best here), then in pairs.
constexpr int TRACE_GROUPS = 4;
__attribute__((target("avx2"))) void trace_chunk_rays_avx2(int first, int pairs, const Rotation& view, RayOrigin o,
                                                           TracedChunk& chunk) {
    int k = 0;
    for (; k + 2 * TRACE_GROUPS <= pairs; k += 2 * TRACE_GROUPS)
        trace_grid_quads<TRACE_GROUPS>(first + 2 * k, view, o, chunk, 2 * k);
    for (; k < pairs; ++k) trace_grid_pair(first + 2 * k, view, o, chunk, 2 * k);
}
#endif

// Grid points first to last - 1 (first even, at most TRACE_CHUNK of them): first their rays, with
// nothing between them that waits on their results, then their grid values.
void trace_grid_chunk(int first, int last, const Rotation& view, RayOrigin o) {
    TracedChunk chunk;
    const int count = last - first, pairs = count / 2;
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
    if (__builtin_cpu_supports("avx2")) {
        trace_chunk_rays_avx2(first, pairs, view, o, chunk);
    } else {
        for (int k = 0; k < pairs; ++k) trace_grid_pair(first + 2 * k, view, o, chunk, 2 * k);
    }
#else
    for (int k = 0; k < pairs; ++k) trace_grid_pair(first + 2 * k, view, o, chunk, 2 * k);
#endif
    for (int n = 0; n < 2 * pairs; ++n) {
        int32_t p[3];
        for (int a = 0; a < 3; ++a) {
            // A rounded value that does not fit in 32 bits is rounded again to 64 bits.
            const int32_t r = chunk.rounded[a][n];
            p[a] = r == INT32_INDEFINITE ? round_low32(chunk.wall[a][n]) : r;
        }
        store_grid_point(first + n, p[0], p[1], p[2], chunk.shade[n]);
    }
    if (count % 2) trace_grid_point(last - 1, view, o);
}
#endif

}  // namespace

void render_tunnel_background(int32_t target_x, int32_t target_y, int32_t target_z, float ax, float ay, float az,
                              const Texture32& texture, Frame32& frame) {
    trace_tunnel_grid(target_x, target_y, target_z, ax, ay, az);
    draw_tunnel_grid(tunnel_grid, texture, frame);
}

void trace_tunnel_grid(int32_t target_x, int32_t target_y, int32_t target_z, float ax, float ay, float az) {
    const RayOrigin origin{static_cast<float>(target_x), static_cast<float>(target_y), static_cast<float>(target_z)};
    const Rotation view = make_rotation(-ax, ay, az);  // rays turn about x by -ax
    // Each grid point on its own: bands of grid rows.
    for_each_band(TUNNEL_GRID_ROWS, 4, [&](int first, int end) {
        int index = first * TUNNEL_GRID_COLUMNS;
        const int last = end * TUNNEL_GRID_COLUMNS;
#if defined(__SSE2__)
        for (; index < last; index += TRACE_CHUNK) trace_grid_chunk(index, std::min(index + TRACE_CHUNK, last), view, origin);
#else
        for (; index < last; ++index) trace_grid_point(index, view, origin);
#endif
    });
}

namespace {

#if !defined(__SSE2__)
// One of the three interpolated grids along the two sides of a cell and across a line,
// with TUNNEL_FRACTION_BITS fraction bits.
struct CellChannel {
    int32_t left, left_step, right, right_step, cur, step;
};

CellChannel start_channel(const int32_t* g, int r, int c) {
    const int32_t top_left = g[r * TUNNEL_GRID_COLUMNS + c];
    const int32_t top_right = g[r * TUNNEL_GRID_COLUMNS + c + 1];
    const int32_t bottom_left = g[(r + 1) * TUNNEL_GRID_COLUMNS + c];
    const int32_t bottom_right = g[(r + 1) * TUNNEL_GRID_COLUMNS + c + 1];
    // Down one line is an eighth of the way: << 6 then >> 3.
    return CellChannel{wrap_shl(top_left, TUNNEL_FRACTION_BITS), wrap_shl(wrap_sub(bottom_left, top_left), 3),
                       wrap_shl(top_right, TUNNEL_FRACTION_BITS), wrap_shl(wrap_sub(bottom_right, top_right), 3),
                       0, 0};
}

// Steps first, then reads: line j shows the values (j + 1) / 8 of the way down.
inline void next_line(CellChannel& ch) {
    ch.left = wrap_add(ch.left, ch.left_step);
    ch.right = wrap_add(ch.right, ch.right_step);
    ch.cur = ch.left;
    ch.step = sar(wrap_sub(ch.right, ch.left), 3);
}

// One line of a cell: eight pixels, each after one more step of u, v and shade (the steps come
// first, so pixel i shows the values i + 1 steps on). Texel (u >> 6, v >> 6), wrapped to 16 bits;
// only the low 16 bits of the sum count, and there logical and arithmetic shifts agree. Every
// step is a multiple of 8 before its >> 3, so the level stays between the corners' levels, 0 to
// 63; the mask only keeps a grid with levels out of that range in the table's range.
inline void shade_line(uint32_t* out, const uint32_t* texels, uint32_t u, uint32_t us, uint32_t v, uint32_t vs,
                       uint32_t s, uint32_t ss) {
    for (int i = 0; i < TUNNEL_CELL; ++i) {
        u += us;
        v += vs;
        s += ss;
        const uint32_t index = ((u >> TUNNEL_FRACTION_BITS) + ((v >> TUNNEL_FRACTION_BITS) << 8)) & 0xFFFFu;
        // Bytes 0 to 2 of the texel darkened to level L, each (L * byte) >> 6 (the shade table's entry).
        const uint32_t t = texels[index], level = s >> TUNNEL_FRACTION_BITS & 63u;
        out[i] = (out[i] & 0xFF000000u) | ((t & 0xFFu) * level >> 6) | ((t >> 8 & 0xFFu) * level >> 6) << 8 |
                 ((t >> 16 & 0xFFu) * level >> 6) << 16;
    }
}
#endif

#if defined(__SSE2__)
// The grid's values down one cell row, one per grid column: line j of the row reads each
// column's value (j + 1) / 8 of the way down, and a cell's right side is the next cell's left.
constexpr int GRID_COLUMNS_PADDED = 44;
struct ColumnChannel {
    alignas(16) int32_t value[GRID_COLUMNS_PADDED];
    alignas(16) int32_t step[GRID_COLUMNS_PADDED];
};

void start_columns(ColumnChannel& ch, const int32_t* g, int r) {
    for (int k = 0; k < TUNNEL_GRID_COLUMNS; ++k) {
        const int32_t top = g[r * TUNNEL_GRID_COLUMNS + k], bottom = g[(r + 1) * TUNNEL_GRID_COLUMNS + k];
        ch.value[k] = wrap_shl(top, TUNNEL_FRACTION_BITS);
        ch.step[k] = wrap_shl(wrap_sub(bottom, top), 3);  // << 6 then >> 3: an eighth of the way
    }
    for (int k = TUNNEL_GRID_COLUMNS; k < GRID_COLUMNS_PADDED; ++k) ch.value[k] = ch.step[k] = 0;
}

// Steps first, then reads: line j shows the values (j + 1) / 8 of the way down.
inline void next_column_line(ColumnChannel& ch) {
    for (int k = 0; k < GRID_COLUMNS_PADDED; k += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(ch.value + k);
        const __m128i step = _mm_load_si128(reinterpret_cast<const __m128i*>(ch.step + k));
        _mm_store_si128(at, _mm_add_epi32(_mm_load_si128(at), step));
    }
}

// Four cells' values at their left sides and their steps across, (right - left) >> 3.
struct FourCells {
    __m128i cur, step;
};
inline FourCells four_cells(const ColumnChannel& ch, int first_cell) {
    const __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(ch.value + first_cell));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch.value + first_cell + 1));
    return FourCells{left, _mm_srai_epi32(_mm_sub_epi32(right, left), 3)};
}

// Each line of cell rows first to end - 1, four neighbouring cells at a time:
// line(picture row, first cell, u, v, shade) with the four cells' values at the line.
template <typename Line>
[[gnu::always_inline]] inline void for_each_four_cells(const TunnelGrid& grid, int first, int end, Line&& line) {
    for (int r = first; r < end; ++r) {
        ColumnChannel u, v, shade;
        start_columns(u, grid.u, r);
        start_columns(v, grid.v, r);
        start_columns(shade, grid.shade, r);
        for (int j = 0; j < TUNNEL_CELL; ++j) {
            next_column_line(u);
            next_column_line(v);
            next_column_line(shade);
            for (int c = 0; c < TUNNEL_GRID_COLUMNS - 1; c += 4)
                line(TUNNEL_CELL * r + j, c, four_cells(u, c), four_cells(v, c), four_cells(shade, c));
        }
    }
}

// One line of four neighbouring cells, 32 pixels: the lanes are the cells, and the eight
// pixels of a line are eight steps, each taken before the pixel reads it. Each texel's bytes
// 0 to 2 become (L * byte) >> 6, shade_table's entry, as a high-half product (byte << 8) *
// (L << 2) >> 16; byte 3 of the frame is kept.
// cells[h][c]: pixels 4h to 4h + 3 of cell c, bytes 0 to 2 shaded and byte 3 zero.
[[gnu::always_inline]] inline void shade_four_cells(__m128i cells[2][4], const uint32_t* texels, FourCells u, FourCells v, FourCells s) {
    const __m128i zero = _mm_setzero_si128();
    __m128i shaded[TUNNEL_CELL];  // pixel i of each cell
    for (int i = 0; i < TUNNEL_CELL; ++i) {
        u.cur = _mm_add_epi32(u.cur, u.step);
        v.cur = _mm_add_epi32(v.cur, v.step);
        s.cur = _mm_add_epi32(s.cur, s.step);
        // Texel (u >> 6, v >> 6): only the low 16 bits of the sum are read, and there logical
        // and arithmetic shifts agree. The level (s >> 6) & 63, times 4.
        const __m128i index = _mm_add_epi32(_mm_srli_epi32(u.cur, TUNNEL_FRACTION_BITS),
                                            _mm_slli_epi32(_mm_srli_epi32(v.cur, TUNNEL_FRACTION_BITS), 8));
        const __m128i level4 = _mm_and_si128(_mm_srli_epi32(s.cur, TUNNEL_FRACTION_BITS - 2), _mm_set1_epi32(63 << 2));
        const __m128i t = _mm_setr_epi32(static_cast<int>(texels[_mm_extract_epi16(index, 0)]),
                                         static_cast<int>(texels[_mm_extract_epi16(index, 2)]),
                                         static_cast<int>(texels[_mm_extract_epi16(index, 4)]),
                                         static_cast<int>(texels[_mm_extract_epi16(index, 6)]));
        // Levels as words (L, 0, L, 0 | L', 0, L', 0), picked to (L, L, L, 0 | L', L', L', 0):
        // byte 3's factor is 0.
        constexpr int SPREAD = _MM_SHUFFLE(1, 0, 0, 0);
        const __m128i l01 =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi32(level4, level4), SPREAD), SPREAD);
        const __m128i l23 =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi32(level4, level4), SPREAD), SPREAD);
        const __m128i p01 = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, t), l01);
        const __m128i p23 = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, t), l23);
        shaded[i] = _mm_packus_epi16(p01, p23);
    }
    // From (cell 0..3 at pixel i) to (cell c at pixels 0..3) and (4..7): two 4 x 4 transposes.
    for (int half = 0; half < 2; ++half) {
        const __m128i* q = shaded + 4 * half;
        const __m128i a = _mm_unpacklo_epi32(q[0], q[1]), b = _mm_unpacklo_epi32(q[2], q[3]);
        const __m128i c = _mm_unpackhi_epi32(q[0], q[1]), d = _mm_unpackhi_epi32(q[2], q[3]);
        cells[half][0] = _mm_unpacklo_epi64(a, b);
        cells[half][1] = _mm_unpackhi_epi64(a, b);
        cells[half][2] = _mm_unpacklo_epi64(c, d);
        cells[half][3] = _mm_unpackhi_epi64(c, d);
    }
}

// One line of four cells into the 32-bit frame, byte 3 kept.
[[gnu::always_inline]] inline void store_four_cells(uint32_t* out, const __m128i cells[2][4]) {
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int half = 0; half < 2; ++half)
        for (int cell = 0; cell < 4; ++cell) {
            __m128i* at = reinterpret_cast<__m128i*>(out + TUNNEL_CELL * cell + 4 * half);
            _mm_storeu_si128(at, _mm_or_si128(cells[half][cell], _mm_and_si128(_mm_loadu_si128(at), keep)));
        }
}

// The two 64-bit halves of x.
inline void halves64(__m128i x, uint64_t& low, uint64_t& high) {
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
    low = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
    high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
#else
    alignas(16) uint64_t both[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(both), x);
    low = both[0];
    high = both[1];
#endif
}

// One line of four neighbouring cells straight to RGB565, 32 words: the lanes are the cells, as
// in shade_four_cells, but each field is made at its own width. With b0, b1, b2 the texel's bytes
// and L the level, the shaded bytes are (L * b) >> 6 and the word keeps their top 5, 6 and 5
// bits, so red is (L * b0) >> 9, green (L * b1) >> 8 and blue (L * b2) >> 9: high-half products
// of the words (b0, b2) with L << 7 and of b1 << 8 with L, then one multiply-add puts red and
// blue in place.
// The values come scaled so that the bits read sit where they are used: u by 2^10 and v by 2^18,
// so that u plus v's top byte has the texel index in its top 16 bits (u's fraction lies below
// them and adds nothing to them), and the shade by 2^4 in both 16-bit halves of each lane, the
// level being bits 10 to 15 of each. Those bits of the sums follow from the low bits of the
// values and steps alone, so the scaling, which drops only higher bits, keeps them exact.
[[gnu::always_inline]] inline void shade_four_cells_565(uint16_t* out, const uint32_t* texels, FourCells u1024,
                                                       FourCells v2e18, FourCells s16) {
    const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF), middle_byte = _mm_set1_epi32(0xFF00);
    const __m128i row_byte = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i red_blue = _mm_set1_epi32(1 << 16 | 2048);  // words (2048, 1)
    __m128i words[TUNNEL_CELL];  // pixel i of each cell, in each lane's low half
    for (int i = 0; i < TUNNEL_CELL; ++i) {
        u1024.cur = _mm_add_epi32(u1024.cur, u1024.step);
        v2e18.cur = _mm_add_epi32(v2e18.cur, v2e18.step);
        s16.cur = _mm_add_epi16(s16.cur, s16.step);
        uint64_t low, high;  // texel indices in bits 16-31 and 48-63
        halves64(_mm_add_epi32(u1024.cur, _mm_and_si128(v2e18.cur, row_byte)), low, high);
        const __m128i t = _mm_setr_epi32(static_cast<int>(texels[static_cast<uint32_t>(low) >> 16]),
                                         static_cast<int>(texels[low >> 48]),
                                         static_cast<int>(texels[static_cast<uint32_t>(high) >> 16]),
                                         static_cast<int>(texels[high >> 48]));
        const __m128i level = _mm_srli_epi16(s16.cur, 10);  // L in both halves
        const __m128i red_blue5 = _mm_mulhi_epu16(_mm_and_si128(t, low_bytes), _mm_slli_epi16(level, 7));
        const __m128i green6 = _mm_mulhi_epu16(_mm_and_si128(t, middle_byte), level);
        words[i] = _mm_add_epi32(_mm_madd_epi16(red_blue5, red_blue), _mm_slli_epi32(green6, 5));
    }
    // Pixels 2k and 2k + 1 of each cell into one lane, then a 4 x 4 transpose to the cells.
    __m128i pairs[4];
    for (int k = 0; k < 4; ++k) pairs[k] = _mm_or_si128(words[2 * k], _mm_slli_epi32(words[2 * k + 1], 16));
    const __m128i a = _mm_unpacklo_epi32(pairs[0], pairs[1]), b = _mm_unpacklo_epi32(pairs[2], pairs[3]);
    const __m128i c = _mm_unpackhi_epi32(pairs[0], pairs[1]), d = _mm_unpackhi_epi32(pairs[2], pairs[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + TUNNEL_CELL), _mm_unpackhi_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * TUNNEL_CELL), _mm_unpacklo_epi64(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * TUNNEL_CELL), _mm_unpackhi_epi64(c, d));
}

// Four cells' values and steps times 2^n, wrapping.
template <int N>
inline FourCells scaled(FourCells x) {
    return FourCells{_mm_slli_epi32(x.cur, N), _mm_slli_epi32(x.step, N)};
}
// The low 16 bits of each lane's value times 16, in both halves of the lane.
inline __m128i both_halves16(__m128i x) {
    constexpr int LOW_TWICE = _MM_SHUFFLE(2, 2, 0, 0);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_slli_epi32(x, 4), LOW_TWICE), LOW_TWICE);
}
inline FourCells shade_halves16(FourCells x) { return FourCells{both_halves16(x.cur), both_halves16(x.step)}; }

// Cell rows first to end - 1 of draw_tunnel_grid_565, four cells at a time.
[[gnu::always_inline]] inline void fill_cell_rows_565(const TunnelGrid& grid, const uint32_t* texels,
                                                      uint16_t* picture, int first, int end) {
    for_each_four_cells(grid, first, end,
                        [&](int row, int c, FourCells u, FourCells v, FourCells shade) __attribute__((always_inline)) {
                            shade_four_cells_565(picture + row * VIEW3D_WIDTH + TUNNEL_CELL * c, texels,
                                                 scaled<10>(u), scaled<18>(v), shade_halves16(shade));
                        });
}
void fill_cell_rows_565_sse2(const TunnelGrid& grid, const uint32_t* texels, uint16_t* picture, int first,
                             int end) {
    fill_cell_rows_565(grid, texels, picture, first, end);
}
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
// The same code for AVX2 processors: their three-operand instructions spare the register copies.
__attribute__((target("avx2"))) void fill_cell_rows_565_avx2(const TunnelGrid& grid, const uint32_t* texels,
                                                             uint16_t* picture, int first, int end) {
    fill_cell_rows_565(grid, texels, picture, first, end);
}
#endif

// draw_tunnel_grid_565's cells: bands of cell rows.
void fill_tunnel_cells_565(const TunnelGrid& grid, const Texture32& texture, uint16_t* picture) {
    auto* fill = fill_cell_rows_565_sse2;
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
    if (__builtin_cpu_supports("avx2")) fill = fill_cell_rows_565_avx2;
#endif
    for_each_band(TUNNEL_GRID_ROWS - 1, 2,
                  [&](int first, int end) { fill(grid, texture.texels, picture, first, end); });
}
#endif

}  // namespace

namespace {

// The grid's cells, each line of pixels handed on with its row and first column: four cells
// at a time to store_four (SSE2), else one at a time to store_one.
template <typename StoreOne, typename StoreFour>
void fill_tunnel_cells(const TunnelGrid& grid, const Texture32& texture, [[maybe_unused]] StoreOne store_one,
                       [[maybe_unused]] StoreFour store_four) {
    // Cells write only their own pixels: bands of cell rows.
    for_each_band(TUNNEL_GRID_ROWS - 1, 2, [&](int first, int end) {
#if defined(__SSE2__)
        for_each_four_cells(grid, first, end, [&](int row, int c, FourCells u, FourCells v, FourCells shade) {
            __m128i cells[2][4];
            shade_four_cells(cells, texture.texels, u, v, shade);
            store_four(row, TUNNEL_CELL * c, cells);
        });
#else
        for (int r = first; r < end; ++r) {
            for (int c = 0; c < TUNNEL_GRID_COLUMNS - 1; ++c) {
                CellChannel u = start_channel(grid.u, r, c);
                CellChannel v = start_channel(grid.v, r, c);
                CellChannel shade = start_channel(grid.shade, r, c);
                for (int j = 0; j < TUNNEL_CELL; ++j) {
                    next_line(u);
                    next_line(v);
                    next_line(shade);
                    uint32_t line[TUNNEL_CELL] = {};
                    shade_line(line, texture.texels, static_cast<uint32_t>(u.cur), static_cast<uint32_t>(u.step),
                               static_cast<uint32_t>(v.cur), static_cast<uint32_t>(v.step),
                               static_cast<uint32_t>(shade.cur), static_cast<uint32_t>(shade.step));
                    store_one(TUNNEL_CELL * r + j, TUNNEL_CELL * c, line);
                }
            }
        }
#endif
    });
}

}  // namespace

void draw_tunnel_grid(const TunnelGrid& grid, const Texture32& texture, Frame32& frame) {
    fill_tunnel_cells(
        grid, texture,
        [&frame](int row, int column, const uint32_t* line) {  // bytes 0 to 2 of the line, byte 3 kept
            uint32_t* out = frame.pixels + row * VIEW3D_WIDTH + column;
            for (int i = 0; i < TUNNEL_CELL; ++i) out[i] = (out[i] & 0xFF000000u) | line[i];
        },
        [&frame]([[maybe_unused]] int row, [[maybe_unused]] int column, [[maybe_unused]] const auto& cells) {
#if defined(__SSE2__)
            store_four_cells(frame.pixels + row * VIEW3D_WIDTH + column, cells);
#endif
        });
}

void draw_tunnel_grid_565(const TunnelGrid& grid, const Texture32& texture, uint16_t* picture) {
#if defined(__SSE2__)
    fill_tunnel_cells_565(grid, texture, picture);
#else
    fill_tunnel_cells(grid, texture,
                      [picture](int row, int column, const uint32_t* line) {
                          for (int i = 0; i < TUNNEL_CELL; ++i)
                              picture[row * VIEW3D_WIDTH + column + i] = rgb565(line[i]);
                      },
                      [](int, int, const auto&) {});
#endif
}

void convert_texture_565(const Texture32& texture, Texture565& target) {
    int k = 0;
#if defined(__SSE2__)
    for (; k < 65536; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target.texels + k),
                         rgb565_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texture.texels + k)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(texture.texels + k + 4))));
#endif
    for (; k < 65536; ++k) target.texels[k] = rgb565(texture.texels[k]);
}

void present_frame32(const Frame32& frame, uint16_t* display) {
    // The 200-row frame sits 20 rows down the 240-row screen.
    uint16_t* out = display + PRESENT_FIRST_ROW * SCREEN_WIDTH;
    for_each_band(VIEW3D_HEIGHT, 25, [&](int first, int end) {
            int p = first * VIEW3D_WIDTH;
#if defined(__SSE2__)
            // Eight pixels at a time (a band is whole rows of 320).
            for (; p < end * VIEW3D_WIDTH; p += 8) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame.pixels + p));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame.pixels + p + 4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), rgb565_words(a, b));
            }
#endif
            for (; p < end * VIEW3D_WIDTH; ++p) out[p] = rgb565(frame.pixels[p]);
    });
}

}  // namespace tesmarak
