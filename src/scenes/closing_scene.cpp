#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

FrameOutcome run_closing_scene(DemoContext& context) {
    clear_trail_frames(context);
    // Not cleared first: whatever the greetings left stays beside the word.
    draw_text(glyph_sheet(), *context.text_overlay, CLOSING_TEXT_X, CLOSING_TEXT_Y, CLOSING_TEXT);
    SphereOrbit state = enter_sphere_orbit();

    for (;;) {
        advance_sphere_orbit(state, context.pulse_angle);
        clear_and_render_sphere_frame(*context.work_frame, circle_eye_x(state.circle_step),
                                      circle_eye_y(state.circle_step), 0.0f, state.spin_angle);
        draw_particle_field(context.particles, *context.work_frame, *context.sprite_sheet, context.sprite_window,
                            context.gray_palette,
                            context.pulse_angle, true);
        // The blend step, the word laid over the shown frame only, after the history copy, so it
        // leaves no trail, and the copy to the display, in one pass.
        blend_feedback_presented(*context.work_frame, *context.history_frame, context.text_overlay,
                                 context.gray_palette, *context.video_mode);
        const FrameOutcome outcome = end_frame(context, CLOSING_END_SYNC);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
