#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

FrameOutcome run_greetings_scene(DemoContext& context) {
    clear_trail_frames(context);
    GreetingsState state = enter_greetings(context.pulse_angle);

    for (;;) {
        advance_greetings(state, context.pulse_angle, context.last_sync);
        clear_and_render_sphere_frame(*context.work_frame, state.circle_x, state.circle_y, state.tilt_angle,
                                      state.spin_angle);
        clear_overlay(*context.text_overlay);
        if (const char* greeting = greeting_text(state.greeting_count)) {
            draw_text(glyph_sheet(), *context.text_overlay, GREETING_X, GREETING_Y, greeting);
        }
        // The blend step, then the text into the history, so the next frame blends with it and a
        // greeting leaves a fading trail, in one pass; blend_frame would only hold the history's copy.
        blend_feedback_overlaid(*context.work_frame, *context.history_frame, *context.text_overlay,
                                context.gray_palette, 0);
        wait_retrace();
        present_frame(*context.history_frame, *context.video_mode);
        const FrameOutcome outcome = end_frame(context, GREETINGS_END_SYNC);
        advance_greetings_eye(state);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
