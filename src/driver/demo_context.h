// The driver's record for the whole run: every buffer the scenes share, and the values that
// carry from one scene to the next. Filled at start-up; nothing in it is allocated later.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "effects/effects.h"
#include "video/vbe.h"

namespace tesmarak {

inline constexpr uint32_t PLAYER_STATE_SIZE = 16384;
inline constexpr uint32_t MODULE_AREA_SIZE = 500000;
inline constexpr uint32_t MUSIC_BLOCK_SIZE = PLAYER_STATE_SIZE + MODULE_AREA_SIZE;  // 516,384

enum class FrameOutcome { CONTINUE, SCENE_END, QUIT };

// Scene 6's 32-bit frame: room for 320 x 240 pixels, of which the first 200 rows are used.
struct Frame32Storage {
    Frame32 frame;
    uint32_t spare[SCREEN_PIXELS - VIEW3D_PIXELS];
};

struct DemoContext {
    const VideoMode* video_mode;
    Frame16* work_frame;     // render target of every scene
    Frame16* blend_frame;    // half-and-half blend (scenes 3, 5, 7)
    Frame16* history_frame;  // previous blended frame (scenes 3, 5, 7)
    Overlay8* sprite_sheet;  // the glow image of the particles
    SourceWindow sprite_window;  // the part of sprite_sheet that is not 0, found at start-up
    Overlay8* strip_overlay; // scene 2's blurred copy of the text overlay
    Overlay8* text_overlay;  // on-screen texts
    PlasmaMap* plasma_a;
    PlasmaMap* plasma_b;
    Palette palette_a;
    Palette palette_b;
    Palette gray_palette;
    Particle particles[PARTICLE_COUNT];
    Texture32 object_texture;   // filled at the start of scene 6
    Frame32Storage frame32;     // scene 6's frame
    uint8_t* music_block;       // PlayerState, then the module area with the module copy

    // Scene-spanning values.
    uint8_t last_sync;   // sync byte read at the end of the previous frame
    float swing;
    float wave_angle;    // degrees
    float pulse_angle;   // degrees
};

}  // namespace tesmarak
