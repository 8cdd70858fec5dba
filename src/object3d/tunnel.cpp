// The textured tunnel behind the object, and the 32-bit frame's way to the RGB565 display.
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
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

// The low 32 bits of round(x) taken as a 64-bit integer.
int32_t round_low32(double x) { return static_cast<int32_t>(static_cast<uint32_t>(round_to_int64(x))); }

}  // namespace

void render_tunnel_background(int32_t target_x, int32_t target_y, int32_t target_z, float ax, float ay, float az,
                              const Texture32& texture, Frame32& frame) {
    const float ox = static_cast<float>(target_x), oy = static_cast<float>(target_y),
                oz = static_cast<float>(target_z);
    const Rotation view = make_rotation(-ax, ay, az);  // rays turn about x by -ax
    // Each grid point on its own: bands of grid rows.
    for_each_band(TUNNEL_GRID_ROWS, 4, [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            for (int c = 0; c < TUNNEL_GRID_COLUMNS; ++c) {
                // The view axis passes through grid point (20, 15), pixel (160, 120).
                float d[3] = {static_cast<float>(-160 + TUNNEL_CELL * c), static_cast<float>(-120 + TUNNEL_CELL * r),
                              256.0f};
                rotate_direction(view, d);
                const double dx0 = d[0], dy0 = d[1], dz0 = d[2];
                const double k = 1.0 / std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0);
                const float dx = static_cast<float>(dx0 * k), dy = static_cast<float>(dy0 * k),
                            dz = static_cast<float>(dz0 * k);

                // s: distance along the unit ray to the wall of the cylinder around the z axis.
                float q = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
                if (q == 0.0f) q = 1.0f;
                const float s = static_cast<float>(std::sqrt(TUNNEL_RADIUS_SQUARED / q));

                const double sd = s;
                const int32_t px = round_low32(sd * dx + ox);
                const int32_t py = round_low32(sd * dy + oy);
                const int32_t pz = round_low32(sd * dz + oz);

                const int index = r * TUNNEL_GRID_COLUMNS + c;
                // A quarter of the axial position; the unsigned shift only differs from an arithmetic
                // one above bit 29, which the texel index never reads.
                tunnel_grid.u[index] = static_cast<int32_t>(static_cast<uint32_t>(pz) >> 2);
                tunnel_grid.v[index] = round_to_int(
                    std::fabs(std::atan2(static_cast<double>(py), static_cast<double>(px))) * 256.0 * INV_PI_3_1415);
                const int32_t shade = round_to_int(SHADE_SCALE / sd);
                tunnel_grid.shade[index] = static_cast<uint32_t>(shade) > SHADE_MAX ? SHADE_MAX : shade;
            }
        }
    });
    draw_tunnel_grid(tunnel_grid, shade_table, texture, frame);
}

namespace {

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

}  // namespace

void draw_tunnel_grid(const TunnelGrid& grid, const ShadeTable& shades, const Texture32& texture, Frame32& frame) {
    const uint8_t* table = shades.entries;
    // Cells write only their own pixels: bands of cell rows.
    for_each_band(TUNNEL_GRID_ROWS - 1, 2, [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            for (int c = 0; c < TUNNEL_GRID_COLUMNS - 1; ++c) {
                CellChannel u = start_channel(grid.u, r, c);
                CellChannel v = start_channel(grid.v, r, c);
                CellChannel shade = start_channel(grid.shade, r, c);
                for (int j = 0; j < TUNNEL_CELL; ++j) {
                    next_line(u);
                    next_line(v);
                    next_line(shade);
                    uint32_t* out = frame.pixels + (TUNNEL_CELL * r + j) * VIEW3D_WIDTH + TUNNEL_CELL * c;
                    uint32_t uc = static_cast<uint32_t>(u.cur), vc = static_cast<uint32_t>(v.cur);
                    int32_t sc = shade.cur;
                    int i = 0;
#if defined(__SSE2__)
                    // The line's texel indices and shade levels four pixels at a time (after 1 to 4
                    // steps, then 5 to 8); the texel and table reads stay one by one.
                    const uint32_t us = static_cast<uint32_t>(u.step), vs = static_cast<uint32_t>(v.step),
                                   ss = static_cast<uint32_t>(shade.step), sc0 = static_cast<uint32_t>(sc);
                    const auto steps = [](uint32_t start, uint32_t step) {
                        return _mm_setr_epi32(static_cast<int>(start + step), static_cast<int>(start + 2 * step),
                                              static_cast<int>(start + 3 * step), static_cast<int>(start + 4 * step));
                    };
                    const __m128i u_lo = steps(uc, us), v_lo = steps(vc, vs), s_lo = steps(sc0, ss);
                    const __m128i u_hi = _mm_add_epi32(u_lo, _mm_set1_epi32(static_cast<int>(4 * us)));
                    const __m128i v_hi = _mm_add_epi32(v_lo, _mm_set1_epi32(static_cast<int>(4 * vs)));
                    const __m128i s_hi = _mm_add_epi32(s_lo, _mm_set1_epi32(static_cast<int>(4 * ss)));
                    const auto texel_indices = [](__m128i uu, __m128i vv) {  // the low 16 bits are read
                        return _mm_add_epi32(_mm_srli_epi32(uu, TUNNEL_FRACTION_BITS),
                                             _mm_slli_epi32(_mm_srli_epi32(vv, TUNNEL_FRACTION_BITS), 8));
                    };
                    const auto level = [](__m128i ss_) {  // (s >> 6) & 63, as a table row offset
                        return _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(ss_, TUNNEL_FRACTION_BITS),
                                                            _mm_set1_epi32(63)),
                                              8);
                    };
                    const __m128i i_lo = texel_indices(u_lo, v_lo), i_hi = texel_indices(u_hi, v_hi);
                    const __m128i l_lo = level(s_lo), l_hi = level(s_hi);
                    const auto shade_pixel = [&](int n, int texel_index, int row_offset) {
                        const uint32_t t = texture.texels[static_cast<uint16_t>(texel_index)];
                        const uint8_t* row = table + static_cast<uint16_t>(row_offset);
                        out[n] = (out[n] & 0xFF000000u) | static_cast<uint32_t>(row[t & 0xFF]) |
                                 static_cast<uint32_t>(row[t >> 8 & 0xFF]) << 8 |
                                 static_cast<uint32_t>(row[t >> 16 & 0xFF]) << 16;
                    };
                    shade_pixel(0, _mm_extract_epi16(i_lo, 0), _mm_extract_epi16(l_lo, 0));
                    shade_pixel(1, _mm_extract_epi16(i_lo, 2), _mm_extract_epi16(l_lo, 2));
                    shade_pixel(2, _mm_extract_epi16(i_lo, 4), _mm_extract_epi16(l_lo, 4));
                    shade_pixel(3, _mm_extract_epi16(i_lo, 6), _mm_extract_epi16(l_lo, 6));
                    shade_pixel(4, _mm_extract_epi16(i_hi, 0), _mm_extract_epi16(l_hi, 0));
                    shade_pixel(5, _mm_extract_epi16(i_hi, 2), _mm_extract_epi16(l_hi, 2));
                    shade_pixel(6, _mm_extract_epi16(i_hi, 4), _mm_extract_epi16(l_hi, 4));
                    shade_pixel(7, _mm_extract_epi16(i_hi, 6), _mm_extract_epi16(l_hi, 6));
                    i = TUNNEL_CELL;
#endif
                    for (; i < TUNNEL_CELL; ++i) {
                        uc += static_cast<uint32_t>(u.step);
                        vc += static_cast<uint32_t>(v.step);
                        sc = wrap_add(sc, shade.step);
                        // Texel (u >> 6, v >> 6), wrapped to 16 bits; only the low 16 bits of the sum
                        // count, and there logical and arithmetic shifts agree.
                        const uint32_t index =
                            ((uc >> TUNNEL_FRACTION_BITS) + ((vc >> TUNNEL_FRACTION_BITS) << 8)) & 0xFFFFu;
                        const uint32_t t = texture.texels[index];
                        // Every step is a multiple of 8 before the >> 3, so the interpolation is exact and
                        // the level stays between the corners' levels, 0 to 63; the mask only keeps a
                        // grid with levels out of that range from reading outside the table.
                        const uint8_t* row = table + (sar(sc, TUNNEL_FRACTION_BITS) & 63) * 256;
                        out[i] = (out[i] & 0xFF000000u) | static_cast<uint32_t>(row[t & 0xFF]) |
                                 static_cast<uint32_t>(row[t >> 8 & 0xFF]) << 8 |
                                 static_cast<uint32_t>(row[t >> 16 & 0xFF]) << 16;
                    }
                }
            }
        }
    });
}

void present_frame32(const Frame32& frame, uint16_t* display) {
    // The 200-row frame sits 20 rows down the 240-row screen.
    uint16_t* out = display + PRESENT_FIRST_ROW * SCREEN_WIDTH;
    for_each_band(VIEW3D_HEIGHT, 25, [&](int first, int end) {
            for (int p = first * VIEW3D_WIDTH; p < end * VIEW3D_WIDTH; ++p) {
                const uint32_t pixel = frame.pixels[p];
                // Byte 0 to red (bits 11-15), byte 1 to green (5-10), byte 2 to blue (0-4); byte 3 unused.
                out[p] =
                static_cast<uint16_t>((pixel & 0xF8u) << 8 | (pixel >> 8 & 0xFCu) << 3 | (pixel >> 16 & 0xFFu) >> 3);
            }
    });
}

}  // namespace tesmarak
