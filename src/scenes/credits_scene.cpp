#include <cstring>

#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

namespace {

// The deformation's 16.16 map coordinates, recomputed every frame.
DeformGrid credit_u_grid;
DeformGrid credit_v_grid;

constexpr int DEFORM_COLUMNS = 40;
constexpr int DEFORM_ROWS = 30;
constexpr int BAR_ROWS = 28;           // shown rows of each bar
constexpr int BOTTOM_BAR_FIRST = 212;  // 240 - 28
constexpr int TOP_BLUR_END = 30;       // the blur covers two rows more than each bar shows
constexpr int BOTTOM_BLUR_FIRST = 210;
}  // namespace

FrameOutcome run_credits_scene(DemoContext& context) {
    CreditsState state = enter_credits(context.wave_angle);

    for (;;) {
        Overlay8& text = *context.text_overlay;
        Overlay8& strip = *context.strip_overlay;
        Frame16& frame = *context.work_frame;

        clear_overlay(text);
        advance_credits(state, context.swing, context.wave_angle, context.last_sync);
        if (const CreditTexts* credit = credit_texts(state.credit)) {
            draw_text(glyph_sheet(), text, CREDIT_TOP_X, CREDIT_TOP_Y, credit->top);
            draw_text(glyph_sheet(), text, credit->bottom_x, credit->bottom_y, credit->bottom);
        }
        // Only the two bands of the strip are blurred and shown; its other rows are never read.
        std::memcpy(strip.pixels, text.pixels, TOP_BLUR_END * SCREEN_WIDTH);
        std::memcpy(strip.pixels + BOTTOM_BLUR_FIRST * SCREEN_WIDTH, text.pixels + BOTTOM_BLUR_FIRST * SCREEN_WIDTH,
                    (SCREEN_HEIGHT - BOTTOM_BLUR_FIRST) * SCREEN_WIDTH);

        compute_deform_grid(context.swing, context.swing, context.swing + state.grid_scale, state.grid_scale,
                            credit_u_grid, credit_v_grid, DEFORM_COLUMNS, DEFORM_ROWS);
        const int16_t k = state.blur_strength;
        // Each band backward, then forward; the two bands do not overlap, so they go side by side.
        blur_two_bands(strip, k, BOTTOM_BLUR_FIRST, SCREEN_HEIGHT, 0, TOP_BLUR_END, false);
        blur_two_bands(strip, k, BOTTOM_BLUR_FIRST, SCREEN_HEIGHT, 0, TOP_BLUR_END, true);

        // The deformation between the bars and the bars over it write every pixel of the frame, so
        // the frame is not cleared first, and the rows under the bars are not drawn.
        render_deform_rows(frame, *context.plasma_a, *context.plasma_b, context.palette_a, context.palette_b,
                           DEFORM_COLUMNS, DEFORM_ROWS, credit_u_grid, credit_v_grid, state.grid_scroll, BAR_ROWS,
                           BOTTOM_BAR_FIRST);
        state.grid_scroll += 1;

        composite_rows(strip, context.gray_palette, frame, 0, BAR_ROWS);
        composite_rows(strip, context.gray_palette, frame, BOTTOM_BAR_FIRST, BAR_ROWS);
        wait_retrace();
        present_frame(frame, *context.video_mode);
        const FrameOutcome outcome = end_frame(context, CREDITS_END_SYNC);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
