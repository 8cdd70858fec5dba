// The 2D renderers and filters the scenes combine. Each takes its output, inputs and tables as
// arguments (or reads the grids this module owns), returns nothing and allocates nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/exact.h"
#include "common/types.h"

namespace tesmarak {

// ---- Block-interpolated plane ----
// The block mappers cast one ray per grid point (8 pixels apart) and fill the 8 x 8 block between
// four points by bilinear interpolation in fixed point with 14 fraction bits, all wrapping mod 2^32:
// row k starts at q00 * 2^14 + k (q01 - q00) * 2^11 and steps by (q10 - q00) * 2^11
// + k ((q11 - q01) - (q10 - q00)) * 2^8 per pixel; a pixel's value is the accumulator >> 14
// (arithmetic), the bilinear value at fractions j/8, k/8 rounded down.
inline constexpr int BLOCK_SIZE = 8;
inline constexpr int BLOCK_FRACTION_BITS = 14;
struct BlockRamp {
    int32_t row_start;        // accumulator at pixel 0 of the current row
    int32_t pixel_step;       // added per pixel in the current row
    int32_t row_start_step;   // added to row_start per row
    int32_t pixel_step_step;  // added to pixel_step per row
};
inline BlockRamp make_block_ramp(int32_t q00, int32_t q10, int32_t q01, int32_t q11) {
    const int32_t across = wrap_sub(q10, q00);
    return BlockRamp{wrap_shl(q00, 14), wrap_shl(across, 11), wrap_shl(wrap_sub(q01, q00), 11),
                     wrap_shl(wrap_sub(wrap_sub(q11, q01), across), 8)};
}
inline void next_block_row(BlockRamp& ramp) {
    ramp.row_start = wrap_add(ramp.row_start, ramp.row_start_step);
    ramp.pixel_step = wrap_add(ramp.pixel_step, ramp.pixel_step_step);
}
// n / d with the IEEE result for d = ±0 (±infinity, or NaN for 0 / 0), without dividing by zero.
inline double divide_ieee(double n, double d) {
    if (d != 0.0) return n / d;
    if (n == 0.0 || std::isnan(n)) return std::numeric_limits<double>::quiet_NaN();
    return (std::signbit(n) != std::signbit(d)) ? -std::numeric_limits<double>::infinity()
                                                : std::numeric_limits<double>::infinity();
}

extern BlockGrid plane_u_grid;
extern BlockGrid plane_v_grid;
extern BlockGrid plane_shade_grid;
void render_plane_block(int a, int b, int c, int d, int e, float pitch, float yaw, float roll, int plane,
                        Frame16& frame, const RgbTexture& texture, int g, BlockGrid& u_grid, BlockGrid& v_grid,
                        BlockGrid& shade_grid);

// ---- Block-interpolated sphere ----
struct RotationMatrix {
    float m[9];  // row-major M0 M1 M2 / M3 M4 M5 / M6 M7 M8
};
RotationMatrix build_rotation_matrix(float sin_alpha, float sin_beta, float sin_gamma, float cos_alpha,
                                     float cos_beta, float cos_gamma);
extern BlockGrid sphere_u_grid;
extern BlockGrid sphere_v_grid;
void render_sphere_block(Frame16& frame, int column, int row, int eye_x, int eye_y, int eye_z, float alpha,
                         float beta, float gamma, int radius, const RgbTexture& texture);

// ---- Grid deformation ----
void compute_deform_grid(float angle, float a, float b, float c, DeformGrid& u_grid, DeformGrid& v_grid, int cols,
                         int rows);
void render_deform_grid(Frame16& frame, const PlasmaMap& map1, const PlasmaMap& map2, const Palette& palette1,
                        const Palette& palette2, int cols, int rows, const DeformGrid& u_grid,
                        const DeformGrid& v_grid, int scroll);

// ---- Quadrant table mapper ----
void render_table_quadrant(int u_scroll, int v_scroll, const RgbTexture& texture, const ScreenTable& u_table,
                           const ScreenTable& v_table, int x0, int y0, Frame16& frame, int brightness);

// ---- Additive sprite blitter ----
void blit_additive_sprite(const uint8_t* source, Frame16& frame, int source_width, int source_height, int width,
                          int height, int centre_x, int centre_y, const Palette& palette);
// The rectangle of a source image outside which every value is 0 (end bounds exclusive; empty
// when the image is all 0). Source pixels outside it draw nothing, so a blit may skip them.
struct SourceWindow {
    int first_row, end_row;
    int first_column, end_column;
};
SourceWindow nonzero_window(const uint8_t* source, int source_width, int source_height);
// blit_additive_sprite that visits only the destination pixels whose source pixel lies in
// `window`; with the window of nonzero_window the frame gets exactly the same pixels.
void blit_additive_sprite_window(const uint8_t* source, Frame16& frame, int source_width, int source_height,
                                 int width, int height, int centre_x, int centre_y, const Palette& palette,
                                 const SourceWindow& window);

// ---- Text ----
inline constexpr int GLYPH_SHEET_WIDTH = 320;
inline constexpr int GLYPH_SHEET_HEIGHT = 200;
const uint8_t* glyph_sheet();  // the embedded 320 x 200 sheet
void draw_text(const uint8_t* sheet, Overlay8& target, int x, int y, const char* text);

// ---- Strip blur ----
void blur_rows_forward(Overlay8& image, int16_t k, int first_row, int end_row);
void blur_rows_backward(Overlay8& image, int16_t k, int first_row, int end_row);

// ---- Particle field ----
inline constexpr int PARTICLE_COUNT = 750;
struct Particle {
    int32_t radius_x;     // orbit radius along x
    int32_t radius_y;     // height amplitude
    int32_t radius_z;     // orbit radius along z
    int32_t orbit_angle;  // degrees, counts on past 360
    int32_t phase;        // degrees, 0 to 149
    int32_t x, y, z;      // view space; z grows toward the viewer
};
void create_particles(Particle* particles);
// Moves every particle one frame and adds the visible ones onto frame.
void draw_particle_field(Particle* particles, Frame16& frame, const Overlay8& sprite_sheet, const Palette& gray_palette,
                         float pulse, bool breathe_height);

// Puts the module's static state (the grids) back as it is at program start (all zero).
void reset_effects_state();

}  // namespace tesmarak
