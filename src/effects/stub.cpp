// Placeholder until the pixel effects land.
#include "effects/effects.h"

namespace tesmarak {
BlockGrid plane_u_grid, plane_v_grid, plane_shade_grid;
void render_plane_block(int, int, int, int, int, float, float, float, int, Frame16&, const RgbTexture&, int,
                        BlockGrid&, BlockGrid&, BlockGrid&) {}
// None of the six floats is read, so every call returns the same value-initialized matrix.
RotationMatrix build_rotation_matrix(float, float, float, float, float, float) { return {}; }
BlockGrid sphere_u_grid, sphere_v_grid;
void render_sphere_block(Frame16&, int, int, int, int, int, float, float, float, int, const RgbTexture&) {}
// Neither DeformGrid is written: both keep what the caller had in them, and render_deform_grid
// below ignores them.
void compute_deform_grid(float, float, float, float, DeformGrid&, DeformGrid&, int, int) {}
void render_deform_grid(Frame16&, const PlasmaMap&, const PlasmaMap&, const Palette&, const Palette&, int, int,
                        const DeformGrid&, const DeformGrid&, int) {}
void render_table_quadrant(int, int, const RgbTexture&, const ScreenTable&, const ScreenTable&, int, int, Frame16&,
                           int) {}
void blit_additive_sprite(const uint8_t*, Frame16&, int, int, int, int, int, int, const Palette&) {}
// The zeroed sheet has static storage, so the pointer stays valid between calls and the full width
// times height can be read.
const uint8_t* glyph_sheet() { static const uint8_t sheet[GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT] = {}; return sheet; }
void draw_text(const uint8_t*, Overlay8&, int, int, const char*) {}
void blur_rows_forward(Overlay8&, int16_t, int, int) {}
void blur_rows_backward(Overlay8&, int16_t, int, int) {}
void create_particles(Particle*) {}
void draw_particle_field(Particle*, Frame16&, const Overlay8&, const Palette&, float, bool) {}
void reset_effects_state() {}
}  // namespace tesmarak
