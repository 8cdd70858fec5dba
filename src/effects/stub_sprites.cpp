// Placeholder until the sprites, text, blur and particles land.
#include "effects/effects.h"

namespace tesmarak {
void blit_additive_sprite(const uint8_t*, Frame16&, int, int, int, int, int, int, const Palette&) {}
// text.cpp defines glyph_sheet and draw_text too, so only one of the two files can be linked.
const uint8_t* glyph_sheet() { static const uint8_t sheet[GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT] = {}; return sheet; }
void draw_text(const uint8_t*, Overlay8&, int, int, const char*) {}
void blur_rows_forward(Overlay8&, int16_t, int, int) {}
void blur_rows_backward(Overlay8&, int16_t, int, int) {}
// The particles stay as the caller left them; draw_particle_field does not read them.
void create_particles(Particle*) {}
void draw_particle_field(Particle*, Frame16&, const Overlay8&, const Palette&, float, bool) {}
}  // namespace tesmarak
