// The 2D renderers and filters the scenes combine. Each takes its output, inputs and tables as
// arguments (or reads the grids this module owns), returns nothing and allocates nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/exact.h"
#include "common/types.h"
#include "content/content.h"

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
// How a frame sees the plane: the same for every grid point of the frame.
struct PlaneCamera {
    int eye_x = 0;           // plane units, added to each hit's x
    int ray_shortening = 0;  // plane units subtracted from each ray's length to the plane
    int eye_z = 0;           // plane units (the forward travel), added to each hit's z
    float pitch = 0.0f;      // rotation about x, radians
    float yaw = 0.0f;        // rotation about y, radians
    float roll = 0.0f;       // rotation about z, radians
    int plane_distance = 0;  // of the plane from the eye along y, plane units
    int texture_shift = 0;   // texels subtracted from u and added to v
};
// The grids a frame of the plane fills and the next frame starts from.
struct PlaneGrids {
    BlockGrid& u;      // texture column per grid point, texels
    BlockGrid& v;      // texture row per grid point, texels
    BlockGrid& shade;  // brightness offset per grid point: channel = texel + 25 - shade
};
// Casts the ray of grid point (a, b) onto the plane, stores the hit's u, v and shade in the three
// grids and, for a, b >= 1, fills the 8 x 8 block whose corners are (a - 1, b - 1) to (a, b).
// A frame calls it for every point, rows b outer and columns a inner, with the same camera.
void render_plane_block(int a,                      // grid column, 0-39 (screen x = 8a)
                        int b,                      // grid row, 0-29 (screen y = 8b)
                        const PlaneCamera& camera,  // the frame's view of the plane
                        Frame16& frame,             // output; pixels at shade >= 255 and the 4-pixel border kept
                        const RgbTexture& texture,  // texels, read with 8-bit wrapped u, v
                        const PlaneGrids& grids);   // updated at (a, b)
// A whole frame of the plane: render_plane_block for every grid point in the required order, the
// same pixels and grid values, with the camera's sines and cosines computed once.
void render_plane(Frame16& frame,
                  const Texture32& texture,  // the RgbTexture's texels packed by pack_texture_32
                  const PlaneCamera& camera, const PlaneGrids& grids);

// ---- Block-interpolated sphere ----
struct RotationMatrix {
    float m[9];  // row-major M0 M1 M2 / M3 M4 M5 / M6 M7 M8
};
// The matrix of a rotation by alpha about x, beta about y and gamma about z, for row vectors.
RotationMatrix build_rotation_matrix(float sin_alpha,   // sine of alpha (unitless)
                                     float sin_beta,    // sine of beta
                                     float sin_gamma,   // sine of gamma
                                     float cos_alpha,   // cosine of alpha
                                     float cos_beta,    // cosine of beta
                                     float cos_gamma);  // cosine of gamma
extern BlockGrid sphere_u_grid;
extern BlockGrid sphere_v_grid;
// How a frame sees the sphere: the same for every grid point of the frame.
struct SphereCamera {
    int eye_x = 0;       // eye position, sphere units
    int eye_y = 0;
    int eye_z = 0;
    float alpha = 0.0f;  // camera rotation about x, radians
    float beta = 0.0f;   // camera rotation about y, radians
    float gamma = 0.0f;  // camera rotation about z, radians
    int radius = 0;      // of the sphere, centred on the origin, sphere units
};
// Casts the ray of grid point (column, row) from the eye to the inside of the sphere, stores the
// hit's u, v in sphere_u_grid and sphere_v_grid and, for column, row >= 1, fills the 8 x 8 block
// whose corners are (column - 1, row - 1) to (column, row) with unshaded texels. A ray that misses
// keeps the point's values and draws nothing. Called for every point, rows outer, per frame.
void render_sphere_block(Frame16& frame,               // output; the 4-pixel border is kept
                         int column,                   // grid column, 0-39 (screen x = 8 column)
                         int row,                      // grid row, 0-29 (screen y = 8 row)
                         const SphereCamera& camera,   // the frame's view of the sphere
                         const RgbTexture& texture);   // texels, read with 8-bit wrapped u, v
// A whole frame of the sphere: render_sphere_block for every grid point in the required order,
// the same pixels and grid values, the rotation built once and the texels read already packed.
void render_sphere(Frame16& frame, const SphereCamera& camera,
                   const Texture565& texture);  // the RgbTexture's texels packed by pack_texture_565
// render_sphere into a frame cleared to 0 first, without the clear: the border and the blocks of
// rays that miss are set to 0, every other pixel is drawn once.
void render_sphere_on_black(Frame16& frame, const SphereCamera& camera, const Texture565& texture);

// ---- Grid deformation ----
// Fills the (cols + 1) x (rows + 1) grid points with 16.16 map coordinates: the screen point pushed
// in and out by four waves and turned by angle. Grids too small for cols x rows are left alone.
void compute_deform_grid(float angle,         // rotation of the grid, radians
                         float a,             // phase of two of the waves, radians
                         float b,             // phase of the first row wave, radians
                         float c,             // wavelength divisor (k = 3.1415 / c per pixel) and a phase, radians
                         DeformGrid& u_grid,  // output: map column per grid point, 16.16 map pixels
                         DeformGrid& v_grid,  // output: map row per grid point, 16.16 map pixels
                         int cols,            // grid cells across (40)
                         int rows);           // grid cells down (30)
// Fills the frame block by block from the grids: each pixel the average of map1 through palette1
// and map2 through palette2, read at the interpolated coordinate moved by +scroll and -scroll.
// For 40 x 30 cells every pixel is written.
void render_deform_grid(Frame16& frame,           // output
                        const PlasmaMap& map1,    // read at +scroll
                        const PlasmaMap& map2,    // read at -scroll
                        const Palette& palette1,  // colours of map1's values
                        const Palette& palette2,  // colours of map2's values
                        int cols,                 // grid cells across; block width 320 / cols pixels
                        int rows,                 // grid cells down; block height 240 / rows pixels
                        const DeformGrid& u_grid, // map column per grid point, 16.16 map pixels
                        const DeformGrid& v_grid, // map row per grid point, 16.16 map pixels
                        int scroll);              // map columns (and 1/256 map rows) of opposite slide
// The same pixels as render_deform_grid in frame rows first_row to end_row - 1 only; the other
// rows are left as they were.
void render_deform_rows(Frame16& frame, const PlasmaMap& map1, const PlasmaMap& map2, const Palette& palette1,
                        const Palette& palette2, int cols, int rows, const DeformGrid& u_grid,
                        const DeformGrid& v_grid, int scroll,
                        int first_row,  // first frame row written
                        int end_row);   // row after the last one written

// ---- Quadrant table mapper ----
inline constexpr int QUADRANT_WIDTH = SCREEN_WIDTH / 2;    // 160
inline constexpr int QUADRANT_HEIGHT = SCREEN_HEIGHT / 2;  // 120
// Fills the QUADRANT_WIDTH x QUADRANT_HEIGHT rectangle at (x0, y0) from every second entry of every second row of the two
// tables: texel (u + u_scroll, v + v_scroll) wrapped to 8 bits, each channel plus brightness, clamped.
// Pixels that would fall outside the frame are not drawn.
void render_table_quadrant(int u_scroll,               // texels added to every u table entry
                           int v_scroll,               // texels added to every v table entry
                           const RgbTexture& texture,  // texels
                           const ScreenTable& u_table, // texture column per screen pixel
                           const ScreenTable& v_table, // texture row per screen pixel
                           int x0,                     // frame column of the quadrant's left edge, pixels
                           int y0,                     // frame row of its top edge, pixels
                           Frame16& frame,             // output
                           int brightness);            // added to each 8-bit channel before the clamp
// render_table_quadrant limited to frame rows first_row .. end_row - 1.
void render_table_quadrant_rows(int u_scroll, int v_scroll, const RgbTexture& texture, const ScreenTable& u_table,
                                const ScreenTable& v_table, int x0, int y0, Frame16& frame, int brightness,
                                int first_row,  // first frame row drawn
                                int end_row);   // frame row after the last one drawn
// render_table_quadrant_rows from a QuadrantView of the two tables and a packed copy of the texture:
// the same pixels, with one index load and one texel load per pixel.
void render_view_quadrant_rows(int u_scroll, int v_scroll, const Texture32& texture, const QuadrantView& view, int x0,
                               int y0, Frame16& frame, int brightness, int first_row, int end_row);

// ---- Additive sprite blitter ----
// Scales the whole source image to width x height (16.16 steps), centres it on (centre_x, centre_y)
// and adds each non-zero source pixel's palette colour onto the frame, each RGB565 field saturating.
// Clipped to the frame; a width or height of 0 or less draws nothing.
void blit_additive_sprite(const uint8_t* source,  // 8-bit palette indices, row-major; 0 transparent
                          Frame16& frame,          // drawn into
                          int source_width,        // source pixels per row (below 32,768)
                          int source_height,       // source rows (below 32,768)
                          int width,               // drawn width, pixels
                          int height,              // drawn height, pixels
                          int centre_x,            // frame column of the centre, pixels
                          int centre_y,            // frame row of the centre, pixels
                          const Palette& palette); // colours of the source values
// The rectangle of a source image outside which every value is 0 (end bounds exclusive; empty
// when the image is all 0). Source pixels outside it draw nothing, so a blit may skip them.
struct SourceWindow {
    int first_row, end_row;
    int first_column, end_column;
};
SourceWindow nonzero_window(const uint8_t* source,  // 8-bit image, row-major
                            int source_width,        // pixels per row
                            int source_height);      // rows
// blit_additive_sprite that visits only the destination pixels whose source pixel lies in
// `window`; with the window of nonzero_window the frame gets exactly the same pixels.
// Arguments as for blit_additive_sprite, and:
void blit_additive_sprite_window(const uint8_t* source, Frame16& frame, int source_width, int source_height,
                                 int width, int height, int centre_x, int centre_y, const Palette& palette,
                                 const SourceWindow& window);  // source rows and columns that may be non-zero
// A palette's colours packed as RGB565 and spread over 32 bits (green moved to bits 21-26), as
// the blitter adds them.
struct SpreadPalette {
    uint32_t colours[256];
};
SpreadPalette spread_palette(const Palette& palette);
// blit_additive_sprite_window limited to frame rows first_row .. end_row - 1: blits of one sprite
// over bands of rows that cover the frame draw exactly what one blit draws.
void blit_additive_sprite_rows(const uint8_t* source, Frame16& frame, int source_width, int source_height, int width,
                               int height, int centre_x, int centre_y,
                               const SpreadPalette& colours,  // spread_palette of the palette
                               const SourceWindow& window,
                               int first_row,  // first frame row drawn
                               int end_row);   // frame row after the last one drawn
// A source image scaled ahead of time to a list of sizes, for blits that repeat the same few sizes
// every frame. Each size keeps the rectangle of destination pixels from its first to its last
// non-zero column and row, every row as the same number of runs of 8 pixels, with colours split
// ready for the saturating addition (transparent pixels hold 0, which adds nothing). Static
// storage of the caller: large.
struct PrescaledSprite {
    static constexpr int MAX_SIZES = 160;
    static constexpr int MAX_RUNS = 12288;
    static constexpr int MAX_WINDOW_PIXELS = 320 * 240;
    struct Size {
        int32_t width, height;
        int32_t first_k, end_k;  // destination rows, as offsets from the top, that may draw
        int32_t j;               // destination column of every row's first run, from the left
        int32_t row_runs;        // runs of 8 pixels in every row
        int32_t first_run;       // index in runs of row first_k's first run; the rows follow
        bool ready;              // false: too large to keep; blit it the ordinary way
    };
    struct Run {
        alignas(16) uint16_t red_blue[8];  // red in bits 11-15, blue in bits 3-7
        uint16_t green[8];                 // green in bits 10-15
    };
    // What the sizes were made from; prescale_sprite compares it to skip remaking them.
    bool made = false;
    int size_count = 0;
    int32_t widths[MAX_SIZES], heights[MAX_SIZES];
    int source_width = 0, source_height = 0;
    SourceWindow window{};
    Palette palette{};
    uint8_t window_pixels[MAX_WINDOW_PIXELS];
    Size sizes[MAX_SIZES];
    Run runs[MAX_RUNS];
};
// Makes `sprite` hold the source scaled to each widths[n] x heights[n] (n below count, at most
// MAX_SIZES) with the palette's colours, unless it holds exactly that already.
void prescale_sprite(PrescaledSprite& sprite, const uint8_t* source, int source_width, int source_height,
                     const SourceWindow& window,  // source rows and columns that may be non-zero
                     const Palette& palette, const int32_t* widths, const int32_t* heights, int count);
// blit_additive_sprite_rows of size n of the sprite, centred on (centre_x, centre_y): the same
// pixels. Returns false, drawing nothing, when size n was too large to keep.
bool blit_prescaled_sprite_rows(const PrescaledSprite& sprite, int n, Frame16& frame, int centre_x, int centre_y,
                                int first_row,  // first frame row drawn
                                int end_row);   // frame row after the last one drawn
// One blit of a prescaled sprite: the index of its size and its centre.
struct SpritePlacement {
    int32_t size, centre_x, centre_y;
};
// blit_prescaled_sprite_rows of each placement in turn; each placement's size must have been kept
// (its `ready` set).
void blit_prescaled_sprites_rows(const PrescaledSprite& sprite, const SpritePlacement* placements, int count,
                                 Frame16& frame, int first_row, int end_row);

// ---- Text ----
inline constexpr int GLYPH_SHEET_WIDTH = 320;
inline constexpr int GLYPH_SHEET_HEIGHT = 200;
const uint8_t* glyph_sheet();  // the embedded 320 x 200 sheet
// Copies the glyph cells of text's characters side by side into the overlay, non-zero sheet pixels
// only, clipped to columns 1-319 and rows 1-239; the pen moves by each cell's width + 1.
void draw_text(const uint8_t* sheet,  // the 320 x 200 glyph sheet
               Overlay8& target,      // drawn into
               int x,                 // overlay column of the first glyph's left edge, pixels
               int y,                 // overlay row of the glyphs' top row, pixels
               const char* text);     // lowercase letters and blanks ended by '*', at most 303 drawn

// ---- Strip blur ----
// Exponential smoothing along rows first_row to end_row - 1, in place, left to right: the running
// level L (gray x 128, starting at 0 and carried from row to row) moves k/256 of the way to each
// pixel, truncating, and the pixel becomes L >> 7.
void blur_rows_forward(Overlay8& image,  // changed in place
                       int16_t k,        // strength, 0 (rows go black) to 256 (rows unchanged)
                       int first_row,    // first row of the band
                       int end_row);     // row after the band
// The same with each row visited right to left.
void blur_rows_backward(Overlay8& image, int16_t k, int first_row, int end_row);
// blur_rows_forward (forward true) or blur_rows_backward of two bands, the first band first.
void blur_two_bands(Overlay8& image, int16_t k,
                    int first_a, int end_a,  // the first band's rows, first .. end - 1
                    int first_b, int end_b,  // the second band's rows
                    bool forward);           // rows left to right, else right to left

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
// Gives the 750 particles their orbit angles and phases from the C standard's example generator
// (seed 1, four draws a particle) and a height amplitude of 160.
void create_particles(Particle* particles);  // PARTICLE_COUNT records, overwritten
// Moves every particle one frame and adds the visible ones onto frame as the sprite sheet's glow,
// scaled to 0.7 z x 0.5 z pixels.
void draw_particle_field(Particle* particles,          // PARTICLE_COUNT records, moved
                         Frame16& frame,               // drawn into
                         const Overlay8& sprite_sheet, // 320 x 240 source of the glow
                         const Palette& gray_palette,  // colours of the sheet's values
                         float pulse,                  // breathing phase, degrees
                         bool breathe_height);         // the height amplitude breathes too
// The same with the sheet's non-zero window found beforehand (nonzero_window of the sheet), so
// that a run finds it once instead of once per frame.
void draw_particle_field(Particle* particles, Frame16& frame, const Overlay8& sprite_sheet, const SourceWindow& glow,
                         const Palette& gray_palette, float pulse, bool breathe_height);

// Does ahead of the first frame what draw_particle_field would do in it: scales the glow to every
// size it is drawn at with gray_palette's colours and computes the orbit sines and cosines of
// the particles' next move. Optional: the field draws the same pixels without it.
void prepare_particle_field(const Particle* particles,      // PARTICLE_COUNT records, as created
                            const Overlay8& sprite_sheet,  // 320 x 240 source of the glow
                            const SourceWindow& glow,      // nonzero_window of the sheet
                            const Palette& gray_palette);  // colours of the sheet's values

// Puts the module's static state (the grids) back as it is at program start (all zero).
void reset_effects_state();

}  // namespace tesmarak
