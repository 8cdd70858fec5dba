// Placeholder until the procedural content lands.
#include "content/content.h"

namespace tesmarak {
// Satisfies the content interface with functions that do nothing: each builder returns without
// touching its outputs, so the global tables here keep the zeros of static storage.
void generate_plasma(PlasmaMap&, uint32_t, uint32_t) {}
const uint8_t PALETTE_A_DATA[768] = {};
const uint8_t PALETTE_B_DATA[768] = {};
void build_palettes(Palette&, Palette&, Palette&) {}
void mix_texture(const PlasmaMap&, const PlasmaMap&, const Palette&, const Palette&, RgbTexture&) {}
RgbTexture mixed_texture;
SineTable sine_table;
SineTable cosine_table;
void build_sine_tables() {}
ScreenTable radius_table, angle_table, double_angle_table, depth_table, ripple_table, sphere_latitude_table,
    sphere_longitude_table;
void build_screen_tables() {}
// The empty braces value-initialise the result, so every pixel gets latitude 0 and longitude 0.
SpherePixel trace_sphere_pixel(int, int) { return {}; }
int32_t view_width;
int32_t view_height;
void reset_content_state() {}
}  // namespace tesmarak
