#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

FrameOutcome run_greetings_scene(DemoContext& context) {
    clear_trail_frames(context);
    GreetingsState state = enter_greetings(context.pulse_angle);
    int overlay_count = -1;  // the greeting count text_overlay was last drawn for; none at entry

    for (;;) {
        advance_greetings(state, context.pulse_angle, context.last_sync);
        clear_and_render_sphere_frame(*context.work_frame, state.circle_x, state.circle_y, state.tilt_angle,
                                      state.spin_angle);
        // Nothing else writes the overlay, so it is cleared and drawn again only when the count changes.
        if (state.greeting_count != overlay_count) {
            clear_overlay(*context.text_overlay);
            if (const char* greeting = greeting_text(state.greeting_count)) {
                draw_text(glyph_sheet(), *context.text_overlay, GREETING_X, GREETING_Y, greeting);
            }
            overlay_count = state.greeting_count;
        }
        // The blend step, then the text into the history, so the next frame blends with it and a
        // greeting leaves a fading trail, and the copy to display memory, in one pass; blend_frame
        // would only hold the history's copy. The display takes its picture at show_frame, after
        // the retrace wait, so writing its memory before the wait shows the same frame.
        blend_feedback_overlaid(*context.work_frame, *context.history_frame, *context.text_overlay,
                                context.gray_palette, 0, context.video_mode);
        wait_retrace();
        show_frame();
        const FrameOutcome outcome = end_frame(context, GREETINGS_END_SYNC);
        advance_greetings_eye(state);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
