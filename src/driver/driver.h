// The program: start-up, the scenes of the scene table in order, shutdown.
#pragma once

#include "common/types.h"
#include "driver/demo_context.h"

namespace tesmarak {

inline constexpr int GLYPH_ROWS = 60;  // rows of the glyph sheet that hold letters, not the glow

// Runs the whole demo; returns when it is over or when start-up failed.
void run_demo();
// The particle sprite: glyph-sheet rows 60 to 199 on a cleared 320 x 240 sheet.
void build_sprite_sheet(const uint8_t* glyphs, Overlay8& sheet);
// Stops the music, releases every buffer, restores text mode.
void shut_down(DemoContext& context);

}  // namespace tesmarak
