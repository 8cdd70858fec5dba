#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

FrameOutcome run_closing_scene(DemoContext& context) {
    clear_trail_frames(context);
    // Not cleared first: whatever the greetings left stays beside the word.
    draw_text(glyph_sheet(), *context.text_overlay, CLOSING_TEXT_X, CLOSING_TEXT_Y, CLOSING_TEXT);
    SphereOrbit state = enter_sphere_orbit();

    for (;;) {
        clear_frame(*context.work_frame);
        advance_sphere_orbit(state, context.pulse_angle);
        render_sphere_frame(*context.work_frame, circle_eye_x(state.circle_step), circle_eye_y(state.circle_step), 0.0f,
                      state.spin_angle);
        draw_particle_field(context.particles, *context.work_frame, *context.sprite_sheet, context.sprite_window,
                            context.gray_palette,
                            context.pulse_angle, true);
        blend_step(context);
        // Into the shown frame only, after the history copy, so the word leaves no trail.
        composite_overlay(*context.text_overlay, context.gray_palette, *context.blend_frame, 0);
        present_frame(*context.blend_frame, *context.video_mode);
        const FrameOutcome outcome = end_frame(context, CLOSING_END_SYNC);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
