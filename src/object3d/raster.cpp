// Affine textured triangles with a depth test, in integer fixed point.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/exact.h"
#include "content/content.h"
#include "object3d/object3d.h"
#include "parallel/parallel.h"

namespace tesmarak {

namespace {

// One triangle edge: x, depth, u and v with EDGE_FRACTION_BITS fraction bits, and their steps per row.
struct Edge {
    int32_t x, z, u, v;
    int32_t dx, dz, du, dv;
};

// a / b truncating toward zero (b not 0; INT32_MIN / -1 wraps to INT32_MIN), as div_trunc, through a
// double division, which the processor does far sooner than an integer one. Exact: the double
// quotient is off by at most |a / b| * 2^-53, less than 1 / |b| (|a| < 2^53), and a quotient
// that is not whole lies at least 1 / |b| from every whole number, so truncation cannot differ.
inline int32_t quotient(int32_t a, int32_t b) {
    if (b == -1) return wrap_neg(a);
    return static_cast<int32_t>(static_cast<double>(a) / static_cast<double>(b));
}

int32_t edge_step(int32_t from, int32_t to, int32_t divisor) {
    return quotient(wrap_shl(wrap_sub(to, from), EDGE_FRACTION_BITS), divisor);
}

// 1 / n for 0 < n < RECIPROCAL_COUNT, rounded up to the nearest double at or above it.
constexpr int32_t RECIPROCAL_COUNT = 1024;
constexpr double reciprocal_up(int32_t n) {
    const double r = 1.0 / static_cast<double>(n);
    // __builtin_bit_cast: the web build's standard library has no std::bit_cast.
    const uint64_t bits = __builtin_bit_cast(uint64_t, r);
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
    const int scale = 1075 - static_cast<int>(bits >> 52);  // r = mantissa / 2^scale, scale 52 to 62
    // r >= 1 / n exactly when mantissa * n >= 2^scale; the product stays below 2^63.
    return mantissa * static_cast<uint64_t>(n) >= uint64_t{1} << scale ? r : __builtin_bit_cast(double, bits + 1);
}
struct Reciprocals {
    double of[RECIPROCAL_COUNT];
};
constexpr Reciprocals reciprocals = [] {
    Reciprocals table{};
    for (int32_t n = 1; n < RECIPROCAL_COUNT; ++n) table.of[n] = reciprocal_up(n);
    return table;
}();

#if defined(__SSE2__)
// The four lanes of a, each divided by n > 0 truncating toward zero, as quotient does. A divisor
// below RECIPROCAL_COUNT multiplies by r, 1 / n rounded up, instead; exact too: for |a| <= 2^31,
// k = |a| / n truncated and p the double product |a| * r, p >= k since |a| * r >= |a| / n >= k
// and rounding keeps the order, and |a| * r < |a| / n + 2^-21 <= k + 1 - 1 / n + 2^-21
// < k + 1 - 2^-21, which rounds below k + 1 (half a double's step there is at most 2^-21); a
// negative a gives the same product negated.
inline __m128i quotients(__m128i a, int32_t n) {
    const __m128d low = _mm_cvtepi32_pd(a), high = _mm_cvtepi32_pd(_mm_unpackhi_epi64(a, a));
    __m128d low_q, high_q;
    if (n < RECIPROCAL_COUNT) {
        const __m128d r = _mm_set1_pd(reciprocals.of[n]);
        low_q = _mm_mul_pd(low, r);
        high_q = _mm_mul_pd(high, r);
    } else {
        const __m128d d = _mm_set1_pd(static_cast<double>(n));
        low_q = _mm_div_pd(low, d);
        high_q = _mm_div_pd(high, d);
    }
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low_q), _mm_cvttpd_epi32(high_q));
}
#endif

Edge make_edge(const Corner& a, const Corner& b) {
    // The row count with its lowest bit set: never 0, and one more than the count when it is even.
    const int32_t divisor = wrap_sub(b.y, a.y) | 1;
#if defined(__SSE2__)
    if (divisor > 0) {
        // x, z, u, v: lane 0 of (x, y, z, u) over lanes 1 to 3 of (y, z, u, v).
        const auto load = [](const Corner& c) {
            const __m128 xyzu = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c.x)));
            const __m128 yzuv = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c.y)));
            return _mm_castps_si128(_mm_move_ss(yzuv, xyzu));
        };
        const __m128i from = load(a), to = load(b);
        Edge e;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&e.x), _mm_slli_epi32(from, EDGE_FRACTION_BITS));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&e.dx),
                         quotients(_mm_slli_epi32(_mm_sub_epi32(to, from), EDGE_FRACTION_BITS), divisor));
        return e;
    }
#endif
    return Edge{wrap_shl(a.x, EDGE_FRACTION_BITS), wrap_shl(a.z, EDGE_FRACTION_BITS),
                wrap_shl(a.u, EDGE_FRACTION_BITS), wrap_shl(a.v, EDGE_FRACTION_BITS),
                edge_step(a.x, b.x, divisor),      edge_step(a.z, b.z, divisor),
                edge_step(a.u, b.u, divisor),      edge_step(a.v, b.v, divisor)};
}

// n row steps at once; wraps exactly as n single steps would.
void advance(Edge& e, int32_t n) {
    e.x = wrap_add(e.x, wrap_mul(e.dx, n));
    e.z = wrap_add(e.z, wrap_mul(e.dz, n));
    e.u = wrap_add(e.u, wrap_mul(e.du, n));
    e.v = wrap_add(e.v, wrap_mul(e.dv, n));
}

// Columns xl to xr - 1 of row y; depth, u and v carry SPAN_FRACTION_BITS fraction bits.
// Only columns 1 to view_width - 1 are written; column 0 keeps the background.
// Target: where a span's pixels go and which texels they take, 32-bit (Frame32) or RGB565.
struct Target32 {
    using Pixel = uint32_t;
    Pixel* pixels;  // row 0, 320 a row
    const Pixel* texels;
};
struct Target565 {
    using Pixel = uint16_t;
    Pixel* pixels;
    const Pixel* texels;
};

#if defined(__SSE2__)
// The edges' x, z, u and v, with EDGE_FRACTION_BITS fraction bits, in lanes 0 to 3.
template <typename Target>
[[gnu::always_inline]] inline void fill_span(int32_t y, __m128i left, __m128i right, Target target) {
#else
template <typename Target>
void fill_span(int32_t y, const Edge& left, const Edge& right, Target target) {
#endif
    using Pixel = typename Target::Pixel;
    Pixel* pixels = target.pixels + y * VIEW3D_WIDTH;
    int32_t* depths = zbuffer.depths + y * VIEW3D_WIDTH;
    const Pixel* texels = target.texels;
#if defined(__SSE2__)
    const __m128i l = _mm_srai_epi32(left, EDGE_FRACTION_BITS);
    const __m128i r = _mm_srai_epi32(right, EDGE_FRACTION_BITS);
    const __m128i difference = _mm_sub_epi32(r, l);  // w, zr - zl, ur - ul, vr - vl
    const int32_t xl = _mm_cvtsi128_si32(l);
    const int32_t w = _mm_cvtsi128_si32(difference);  // both columns are 24-bit values: no overflow
    if (w <= 0) return;
    const int32_t first = std::max(xl, int32_t{1});
    const int32_t end = std::min({xl + w, view_width, int32_t{VIEW3D_WIDTH}});
    if (first >= end) return;
    // dz, du, dv, 0 and zl, ul, vl, 0 with SPAN_FRACTION_BITS fraction bits.
    const __m128i steps = quotients(_mm_srli_si128(_mm_slli_epi32(difference, SPAN_FRACTION_BITS), 4), w);
    __m128i start = _mm_srli_si128(_mm_slli_epi32(l, SPAN_FRACTION_BITS), 4);
    if (first != xl) {
        alignas(16) int32_t at[4], step[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), start);
        _mm_store_si128(reinterpret_cast<__m128i*>(step), steps);
        for (int k = 0; k < 3; ++k) at[k] = wrap_add(at[k], wrap_mul(step[k], first - xl));
        start = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    }
    // Lane i of a group holds the values of pixel x + i: the steps times 0, 1, 2, 3.
    const __m128i zero = _mm_setzero_si128();
    const __m128i twice = _mm_add_epi32(steps, steps), thrice = _mm_add_epi32(twice, steps);
    const __m128i zu01 = _mm_unpacklo_epi32(zero, steps), zu23 = _mm_unpacklo_epi32(twice, thrice);
    const __m128i v01 = _mm_unpackhi_epi32(zero, steps), v23 = _mm_unpackhi_epi32(twice, thrice);
    __m128i zz = _mm_add_epi32(_mm_shuffle_epi32(start, 0x00), _mm_unpacklo_epi64(zu01, zu23));
    __m128i uu = _mm_add_epi32(_mm_shuffle_epi32(start, 0x55), _mm_unpackhi_epi64(zu01, zu23));
    __m128i vv = _mm_add_epi32(_mm_shuffle_epi32(start, 0xAA), _mm_unpacklo_epi64(v01, v23));
    const __m128i four = _mm_slli_epi32(steps, 2);
    const __m128i z4 = _mm_shuffle_epi32(four, 0x00), u4 = _mm_shuffle_epi32(four, 0x55),
                  v4 = _mm_shuffle_epi32(four, 0xAA);

    // Four pixels at a time without branches: every lane is tested, and a lane that fails (or
    // lies past the span's end) stores back the pixel and depth it read, all within row y.
    const auto group = [&](int32_t at, __m128i live) {
        __m128i* depth_at = reinterpret_cast<__m128i*>(depths + at);
        const __m128i stored = _mm_loadu_si128(depth_at);
        const __m128i pass = _mm_and_si128(_mm_cmplt_epi32(zz, stored), live);
        if (_mm_movemask_epi8(pass) == 0) return;  // hidden: nothing to fetch or store
        // Texel (u >> 10, v >> 10), both wrapped to 8 bits: (v >> 2) & 0xFF00 | (u >> 10) & 0xFF.
        const __m128i index = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(vv, 2), _mm_set1_epi32(0xFF00)),
                                           _mm_and_si128(_mm_srli_epi32(uu, SPAN_FRACTION_BITS), _mm_set1_epi32(0xFF)));
        if constexpr (sizeof(Pixel) == 4) {
            __m128i* pixel_at = reinterpret_cast<__m128i*>(pixels + at);
            const __m128i t = _mm_setr_epi32(static_cast<int>(texels[_mm_extract_epi16(index, 0)]),
                                             static_cast<int>(texels[_mm_extract_epi16(index, 2)]),
                                             static_cast<int>(texels[_mm_extract_epi16(index, 4)]),
                                             static_cast<int>(texels[_mm_extract_epi16(index, 6)]));
            const __m128i shown = _mm_loadu_si128(pixel_at);
            _mm_storeu_si128(pixel_at, _mm_or_si128(_mm_and_si128(pass, t), _mm_andnot_si128(pass, shown)));
        } else {
            // Four words in the low half; the lanes' masks narrowed to words.
            __m128i* pixel_at = reinterpret_cast<__m128i*>(pixels + at);
            const auto texel = [&](int i) { return static_cast<short>(texels[i]); };
            const __m128i t = _mm_setr_epi16(texel(_mm_extract_epi16(index, 0)), texel(_mm_extract_epi16(index, 2)),
                                             texel(_mm_extract_epi16(index, 4)), texel(_mm_extract_epi16(index, 6)),
                                             0, 0, 0, 0);
            const __m128i pass16 = _mm_packs_epi32(pass, pass);
            const __m128i shown = _mm_loadl_epi64(pixel_at);
            _mm_storel_epi64(pixel_at, _mm_or_si128(_mm_and_si128(pass16, t), _mm_andnot_si128(pass16, shown)));
        }
        _mm_storeu_si128(depth_at, _mm_or_si128(_mm_and_si128(pass, zz), _mm_andnot_si128(pass, stored)));
    };
    int32_t x = first;
    for (; end - x >= 4; x += 4) {
        group(x, _mm_set1_epi32(-1));
        zz = _mm_add_epi32(zz, z4);
        uu = _mm_add_epi32(uu, u4);
        vv = _mm_add_epi32(vv, v4);
    }
    if (x == end) return;
    if (x + 4 <= VIEW3D_WIDTH) {
        // The last 1 to 3 pixels: a group whose lanes past the end are switched off.
        group(x, _mm_cmpgt_epi32(_mm_set1_epi32(end - x), _mm_setr_epi32(0, 1, 2, 3)));
        return;
    }
    // Near the row's end a group would reach into the next row: one pixel at a time.
    uint32_t z = static_cast<uint32_t>(_mm_cvtsi128_si32(zz));
    uint32_t u = static_cast<uint32_t>(_mm_cvtsi128_si32(uu));
    uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(vv));
    const uint32_t dz = static_cast<uint32_t>(_mm_cvtsi128_si32(steps));
    const uint32_t du = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(steps, 0x55)));
    const uint32_t dv = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(steps, 0xAA)));
#else
    const int32_t xl = sar(left.x, EDGE_FRACTION_BITS);
    const int32_t xr = sar(right.x, EDGE_FRACTION_BITS);
    if (xl >= xr) return;
    const int32_t zl = sar(left.z, EDGE_FRACTION_BITS), zr = sar(right.z, EDGE_FRACTION_BITS);
    const int32_t ul = sar(left.u, EDGE_FRACTION_BITS), ur = sar(right.u, EDGE_FRACTION_BITS);
    const int32_t vl = sar(left.v, EDGE_FRACTION_BITS), vr = sar(right.v, EDGE_FRACTION_BITS);
    const int32_t w = xr - xl;  // both are 24-bit values: no overflow
    const uint32_t dz = static_cast<uint32_t>(quotient(wrap_shl(wrap_sub(zr, zl), SPAN_FRACTION_BITS), w));
    const uint32_t du = static_cast<uint32_t>(quotient(wrap_shl(wrap_sub(ur, ul), SPAN_FRACTION_BITS), w));
    const uint32_t dv = static_cast<uint32_t>(quotient(wrap_shl(wrap_sub(vr, vl), SPAN_FRACTION_BITS), w));

    const int32_t first = std::max(xl, int32_t{1});
    const int32_t end = std::min({xr, view_width, int32_t{VIEW3D_WIDTH}});
    if (first >= end) return;
    const uint32_t skipped = static_cast<uint32_t>(first - xl);
    uint32_t z = static_cast<uint32_t>(wrap_shl(zl, SPAN_FRACTION_BITS)) + dz * skipped;
    uint32_t u = static_cast<uint32_t>(wrap_shl(ul, SPAN_FRACTION_BITS)) + du * skipped;
    uint32_t v = static_cast<uint32_t>(wrap_shl(vl, SPAN_FRACTION_BITS)) + dv * skipped;
    int32_t x = first;
#endif
    for (; x < end; ++x) {
        const int32_t depth = static_cast<int32_t>(z);
        if (depth < depths[x]) {
            // Texel (u >> 10, v >> 10), both wrapped to 8 bits.
            const uint32_t index = (v >> SPAN_FRACTION_BITS & 255u) << 8 | (u >> SPAN_FRACTION_BITS & 255u);
            pixels[x] = texels[index];
            depths[x] = depth;
        }
        z += dz;
        u += du;
        v += dv;
    }
}

// The frame rows a call draws: band_first .. band_end - 1, within the view's 0 to 199.
struct RowBand {
    int32_t first, end;
};

// Rows y_first to y_first + rows - 1 between two edges, then both edges stepped past them.
// Rows outside the band are stepped over without drawing. Returns false once the rows have
// passed the bottom of the band, after which nothing more can be drawn.
template <typename Target, typename ChooseLeft>
bool draw_rows(int32_t y_first, int32_t rows, Edge& long_edge, Edge& short_edge, ChooseLeft choose_left,
               Target target, RowBand band) {
    if (rows <= 0) return true;
    int32_t i = 0;
    if (y_first < band.first) {
        const int64_t above = static_cast<int64_t>(band.first) - y_first;
        i = static_cast<int32_t>(std::min<int64_t>(above, rows));
        advance(long_edge, i);
        advance(short_edge, i);
    }
#if defined(__SSE2__)
    // Both edges' values and steps held in registers while the rows are drawn.
    const auto load = [](const int32_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i long_at = load(&long_edge.x), short_at = load(&short_edge.x);
    const __m128i long_step = load(&long_edge.dx), short_step = load(&short_edge.dx);
    bool more = true;
    for (; i < rows; ++i) {
        const int32_t y = y_first + i;
        if (y >= band.end) {
            more = false;
            break;
        }
        if (choose_left(_mm_cvtsi128_si32(long_at), _mm_cvtsi128_si32(short_at)))
            fill_span(y, short_at, long_at, target);
        else
            fill_span(y, long_at, short_at, target);
        long_at = _mm_add_epi32(long_at, long_step);
        short_at = _mm_add_epi32(short_at, short_step);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&long_edge.x), long_at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&short_edge.x), short_at);
    return more;
#else
    for (; i < rows; ++i) {
        const int32_t y = y_first + i;
        if (y >= band.end) return false;
        if (choose_left(long_edge.x, short_edge.x))
            fill_span(y, short_edge, long_edge, target);
        else
            fill_span(y, long_edge, short_edge, target);
        advance(long_edge, 1);
        advance(short_edge, 1);
    }
    return true;
#endif
}

template <typename Target>
void draw_triangle_rows(const Corner& corner0, const Corner& corner1, const Corner& corner2, Target target,
                        RowBand band) {
    // The three exchanges by row, made on pointers with selects rather than branches.
    const Corner *p0 = &corner0, *p1 = &corner1, *p2 = &corner2;
    const auto exchange = [](const Corner*& first, const Corner*& second) {
        const bool swap = first->y > second->y;
        const Corner* low = swap ? second : first;
        second = swap ? first : second;
        first = low;
    };
    exchange(p0, p1);
    exchange(p0, p2);
    exchange(p1, p2);
    const Corner &c0 = *p0, &c1 = *p1, &c2 = *p2;

    if (c0.y >= view_height || c2.y < 0) return;
    if (c0.x < 0 && c1.x < 0 && c2.x < 0) return;
    if (c0.x >= view_width && c1.x >= view_width && c2.x >= view_width) return;
    // Drawn rows lie from y0 up to below y2.
    if (c0.y >= band.end || c2.y <= band.first) return;

    Edge long_edge = make_edge(c0, c2);
    Edge short_edge = make_edge(c0, c1);
    // Upper part: the left edge is chosen row by row from the integer columns, the long edge on a tie.
    const auto per_row = [](int32_t long_x, int32_t short_x) {
        return sar(short_x, EDGE_FRACTION_BITS) < sar(long_x, EDGE_FRACTION_BITS);
    };
    if (!draw_rows(c0.y, wrap_sub(c1.y, c0.y), long_edge, short_edge, per_row, target, band)) return;

    // Lower part: the left edge is chosen once, from the full fixed-point columns where it starts.
    short_edge = make_edge(c1, c2);
    const bool short_is_left = short_edge.x < long_edge.x;
    const auto fixed = [short_is_left](int32_t, int32_t) { return short_is_left; };
    draw_rows(c1.y, wrap_sub(c2.y, c1.y), long_edge, short_edge, fixed, target, band);
}

// Every pixel is decided by the faces in table order, through the depth test; a band of rows
// sees every face in that order too, so bands of rows drawn apart give the same frame.
template <typename MakeTarget>
void draw_faces(const Object3D& object, MakeTarget make_target) {
    if (object.render_mode != RENDER_MODE_TEXTURED || object.has_uv == 0) return;
    for_each_band(VIEW3D_HEIGHT, 10, [&](int first, int end) {
        for (int32_t f = 0; f < object.face_count; ++f) {
            const Face& face = object.faces[f];
            const auto corner = [&object](int32_t k) {
                const ScreenVertex& s = object.screen[k];
                const Vertex& m = object.vertices[k];
                return Corner{s.sx, s.sy, s.depth, m.u, m.v};
            };
            draw_triangle_rows(corner(face.index0), corner(face.index1), corner(face.index2), make_target(face),
                               RowBand{first, end});
        }
    });
}

}  // namespace

void draw_textured_triangle(Corner c0, Corner c1, Corner c2, const Texture32& texture, Frame32& frame) {
    draw_triangle_rows(c0, c1, c2, Target32{frame.pixels, texture.texels}, RowBand{0, VIEW3D_HEIGHT});
}

void draw_object(const Object3D& object, Frame32& frame) {
    draw_faces(object, [&frame](const Face& face) { return Target32{frame.pixels, face.texture->texels}; });
}

void draw_object_565(const Object3D& object, const Texture565& texture, uint16_t* picture) {
    draw_faces(object, [&](const Face&) { return Target565{picture, texture.texels}; });
}

void clear_zbuffer() { std::fill(std::begin(zbuffer.depths), std::end(zbuffer.depths), ZBUFFER_FAR); }

// A triangle writes only rows from its highest corner to its lowest, and only columns from its
// leftmost corner to before its rightmost: an edge's x moves by a truncated quotient of its whole
// run over at least its row count, so it never passes its far corner (without wrapping while
// the corners' columns stay within 2^22 of 0). So draw_object writes only within the rectangle
// of the projected vertices.
void clear_zbuffer_under(const Object3D& object) {
    if (object.vertex_count <= 0) return;
    int32_t top = object.screen[0].sy, bottom = top, left = object.screen[0].sx, right = left;
    for (int32_t k = 1; k < object.vertex_count; ++k) {
        top = std::min(top, object.screen[k].sy);
        bottom = std::max(bottom, object.screen[k].sy);
        left = std::min(left, object.screen[k].sx);
        right = std::max(right, object.screen[k].sx);
    }
    if (bottom < 0 || top >= VIEW3D_HEIGHT) return;
    const int32_t first = std::max(top, int32_t{0}), end = std::min(bottom, int32_t{VIEW3D_HEIGHT - 1}) + 1;
    constexpr int32_t NO_WRAP = 1 << 22;
    if (left <= -NO_WRAP || right >= NO_WRAP) {
        std::fill(zbuffer.depths + first * VIEW3D_WIDTH, zbuffer.depths + end * VIEW3D_WIDTH, ZBUFFER_FAR);
        return;
    }
    const int32_t column = std::max(left, int32_t{0}), column_end = std::min(right, int32_t{VIEW3D_WIDTH});
    if (column >= column_end) return;
    for (int32_t y = first; y < end; ++y) {
        int32_t* row = zbuffer.depths + y * VIEW3D_WIDTH;
        std::fill(row + column, row + column_end, ZBUFFER_FAR);
    }
}

}  // namespace tesmarak
