#include "common/types.h"
#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

FrameOutcome run_title_scene(DemoContext& context) {
    TitleState state = enter_title();
    // The overlay is clear from start-up; the title stays in it for the whole scene.
    draw_text(glyph_sheet(), *context.text_overlay, TITLE_TEXT_X, TITLE_TEXT_Y, TITLE_TEXT);

    for (;;) {
        clear_frame(*context.work_frame);
        advance_title(state, context.swing, context.last_sync);
        const PlaneCamera view{.eye_x = 0,
                               .ray_shortening = 0,
                               .eye_z = state.eye_advance,
                               .pitch = context.swing,
                               .yaw = state.turn_angle,
                               .roll = state.bank_angle,
                               .plane_distance = state.plane_distance,
                               .texture_shift = 0};
        render_plane(*context.work_frame, mixed_texture_32, view, {plane_u_grid, plane_v_grid, plane_shade_grid});
        // At fade 255 every title pixel is black and still covers the plane.
        composite_overlay(*context.text_overlay, context.gray_palette, *context.work_frame, state.fade);
        wait_retrace();
        present_frame(*context.work_frame, *context.video_mode);
        const FrameOutcome outcome = end_frame(context, TITLE_END_SYNC);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
