#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

FrameOutcome run_particle_scene(DemoContext& context) {
    SphereOrbit state = enter_sphere_orbit();
    clear_trail_frames(context);

    for (;;) {
        advance_sphere_orbit(state, context.wave_angle);
        clear_and_render_sphere_frame(*context.work_frame, circle_eye_x(state.circle_step),
                                      circle_eye_y(state.circle_step), 0.0f, state.spin_angle);
        draw_particle_field(context.particles, *context.work_frame, *context.sprite_sheet, context.sprite_window,
                            context.gray_palette,
                            context.wave_angle, false);
        // The blend step and the copy to the display in one pass, with no retrace wait: the scene
        // runs as fast as it renders. blend_frame would only hold the copy of history_frame.
        blend_feedback_presented(*context.work_frame, *context.history_frame, nullptr, context.gray_palette,
                                 *context.video_mode);
        const FrameOutcome outcome = end_frame(context, PARTICLE_END_SYNC);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
