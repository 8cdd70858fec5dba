// Placeholder until the block and table mappers land.
#include "effects/effects.h"

namespace tesmarak {
// This file and stub_sprites.cpp together define exactly the names of stub.cpp, split in two so
// that either half can be replaced on its own; linking stub.cpp as well would define them twice.
BlockGrid plane_u_grid, plane_v_grid, plane_shade_grid;
void render_plane_block(int, int, int, int, int, float, float, float, int, Frame16&, const RgbTexture&, int,
                        BlockGrid&, BlockGrid&, BlockGrid&) {}
RotationMatrix build_rotation_matrix(float, float, float, float, float, float) { return {}; }
BlockGrid sphere_u_grid, sphere_v_grid;
void render_sphere_block(Frame16&, int, int, int, int, int, float, float, float, int, const RgbTexture&) {}
// Leaves both grids as they were, whatever the four floats are.
void compute_deform_grid(float, float, float, float, DeformGrid&, DeformGrid&, int, int) {}
void render_deform_grid(Frame16&, const PlasmaMap&, const PlasmaMap&, const Palette&, const Palette&, int, int,
                        const DeformGrid&, const DeformGrid&, int) {}
void render_table_quadrant(int, int, const RgbTexture&, const ScreenTable&, const ScreenTable&, int, int, Frame16&,
                           int) {}
// Nothing needs resetting here, since no function in this file writes the grids.
void reset_effects_state() {}
}  // namespace tesmarak
