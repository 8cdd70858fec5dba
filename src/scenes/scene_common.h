// Steps that several scenes share: clearing buffers and the sphere over the whole block grid.
#pragma once

#include <cstring>

#include "common/types.h"
#include "content/content.h"
#include "driver/demo_context.h"
#include "driver/frame.h"
#include "effects/effects.h"
#include "parallel/parallel.h"
#include "scenes/scene_values.h"

namespace tesmarak {

// Cleared in bands of rows on the render threads.
inline void clear_frame(Frame16& frame) {
    for_each_band(SCREEN_HEIGHT, 30, [&frame](int first, int end) {
        std::memset(frame.pixels + first * SCREEN_WIDTH, 0, static_cast<std::size_t>(end - first) * SCREEN_WIDTH * 2);
    });
}
inline void clear_overlay(Overlay8& overlay) { std::memset(overlay.pixels, 0, sizeof overlay.pixels); }

// The frame cleared to 0, then all 1,200 blocks of the sphere around the eye (eye_x, eye_y, 0)
// from the packed mixed texture; the clear is left to the sphere, which writes only what it does
// not draw over.
inline void clear_and_render_sphere_frame(Frame16& frame, int eye_x, int eye_y, float alpha, float gamma) {
    const SphereCamera view{.eye_x = eye_x, .eye_y = eye_y, .eye_z = 0, .alpha = alpha, .beta = 0.0f,
                            .gamma = gamma, .radius = SPHERE_RADIUS};
    render_sphere_on_black(frame, view, mixed_texture_565);
}

inline void clear_trail_frames(DemoContext& context) {
    clear_frame(*context.blend_frame);
    clear_frame(*context.history_frame);
    clear_frame(*context.work_frame);
}

}  // namespace tesmarak
