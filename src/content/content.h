// Everything computed once at start-up from seeds and formulas: the plasma maps, the palettes,
// the mixed RGB texture, the sine tables and the seven screen tables.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace tesmarak {

// ---- Plasma maps ----
// Midpoint-subdivision cloud; only the low 16 bits of amplitude are used.
void generate_plasma(PlasmaMap& map, uint32_t amplitude, uint32_t seed);

// ---- Palettes and the mixed texture ----
extern const uint8_t PALETTE_A_DATA[768];  // 6-bit red, green, blue per entry
extern const uint8_t PALETTE_B_DATA[768];
void build_palettes(Palette& palette_a, Palette& palette_b, Palette& gray_palette);
// Per channel, (palette_a[plasma_a[k]] + palette_b[plasma_b[k]]) / 2 rounded down.
void mix_texture(const PlasmaMap& plasma_a, const PlasmaMap& plasma_b, const Palette& palette_a,
                 const Palette& palette_b, RgbTexture& texture);
extern RgbTexture mixed_texture;  // the demo's texture, built once at start-up
// Each texel (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3).
void pack_texture_565(const RgbTexture& texture,  // texels to pack
                      Texture565& packed);        // output
extern Texture565 mixed_texture_565;  // mixed_texture packed, made at start-up right after it
// Each texel 0x00RRGGBB: one aligned load per texel for the renderers that shade every channel.
void pack_texture_32(const RgbTexture& texture,  // texels to pack
                     Texture32& packed);         // output
extern Texture32 mixed_texture_32;  // mixed_texture packed, made at start-up right after it

// ---- Sine and screen tables ----
extern SineTable sine_table;    // round(256 sin(i * 2 * 3.14159 / 256))
extern SineTable cosine_table;
void build_sine_tables();

extern ScreenTable radius_table;
extern ScreenTable angle_table;
extern ScreenTable double_angle_table;
extern ScreenTable depth_table;
extern ScreenTable ripple_table;
extern ScreenTable sphere_latitude_table;
extern ScreenTable sphere_longitude_table;
void build_screen_tables();
// build_screen_tables on a thread of its own (where the build has threads) while the caller goes
// on; nothing may read the screen tables or their views until finish_screen_tables, which waits
// for it to end. Where the process has one processor only, the thread takes only the time the
// caller leaves. abandon_screen_tables stops it early, leaving the tables unfinished.
void start_screen_tables();
void finish_screen_tables();
void abandon_screen_tables();
struct SpherePixel {
    uint8_t latitude;
    uint8_t longitude;
};
SpherePixel trace_sphere_pixel(int px, int py);

// A pair of screen tables as the quadrant mapper reads them: every second entry of every second
// row, the v entry in the high byte and the u entry in the low one (v << 8 | u), so one 16-bit load
// gives both and a scroll is one byte-wise addition.
inline constexpr int QUADRANT_VIEW_WIDTH = 160;
inline constexpr int QUADRANT_VIEW_HEIGHT = 120;
struct QuadrantView {
    uint16_t indices[QUADRANT_VIEW_WIDTH * QUADRANT_VIEW_HEIGHT];  // entry k * 160 + j: table entry (2j, 2k)
};
// Built by build_screen_tables from the quadrant scene's four pairs (u table, v table):
extern QuadrantView sphere_view;   // (sphere_longitude_table, sphere_latitude_table)
extern QuadrantView ripple_view;   // (angle_table, ripple_table)
extern QuadrantView tunnel_view;   // (double_angle_table, depth_table)
extern QuadrantView polar_view;    // (angle_table, radius_table)
// The view of any pair of screen tables.
void build_quadrant_view(const ScreenTable& u_table, const ScreenTable& v_table, QuadrantView& view);

extern int32_t view_width;   // the object renderer's view: 320 x 200 once set
extern int32_t view_height;

// Puts the module's static state back as it is at program start (all zero).
void reset_content_state();

}  // namespace tesmarak
