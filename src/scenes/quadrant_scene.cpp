#include <cstddef>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parallel/parallel.h"
#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

namespace {
constexpr int REPEATED_ROW = 72;  // its left half repeats the row above

// Asks for every cache line of the block once, in order: the scene's first frame would otherwise
// fetch the texture line by line as its gathers miss, long after the last scene that read it.
void prefetch(const void* data, std::size_t size) {
#if defined(__SSE2__)
    constexpr std::size_t LINE = 64;
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += LINE) _mm_prefetch(bytes + at, _MM_HINT_T0);
#else
    (void)data;
    (void)size;
#endif
}
}  // namespace

FrameOutcome run_quadrant_scene(DemoContext& context) {
    finish_screen_tables();  // built while the scenes before this one played
    QuadrantState state = enter_quadrant();
    prefetch(&mixed_texture_32, sizeof mixed_texture_32);
    for (const QuadrantView* view : {&ripple_view, &sphere_view, &tunnel_view, &polar_view})
        prefetch(view, sizeof *view);

    for (;;) {
        Frame16& frame = *context.work_frame;
        // No clear: the four quadrants cover the whole frame.
        advance_quadrant(state, context.wave_angle, context.last_sync);
        const int s = state.scroll;
        const int n = state.negated_scroll;
        // The quadrants do not overlap: each band of frame rows draws the rows of all four within it.
        for_each_band(SCREEN_HEIGHT, 8, [&](int first, int end) {
            render_view_quadrant_rows(n, s, mixed_texture_32, ripple_view, QUADRANT_WIDTH, 0, frame, state.flash[1],
                                      first, end);
            render_view_quadrant_rows(s, s, mixed_texture_32, sphere_view, 0, 0, frame, state.flash[0], first, end);
            render_view_quadrant_rows(s, n, mixed_texture_32, tunnel_view, 0, QUADRANT_HEIGHT, frame, state.flash[2],
                                      first, end);
            render_view_quadrant_rows(n, n, mixed_texture_32, polar_view, QUADRANT_WIDTH, QUADRANT_HEIGHT, frame,
                                      state.flash[3], first, end);
        });
        std::memcpy(&frame.pixels[REPEATED_ROW * SCREEN_WIDTH], &frame.pixels[(REPEATED_ROW - 1) * SCREEN_WIDTH],
                    QUADRANT_WIDTH * sizeof(uint16_t));
        wait_retrace();
        present_frame(frame, *context.video_mode);
        const FrameOutcome outcome = end_frame(context, QUADRANT_END_SYNC);
        if (outcome != FrameOutcome::CONTINUE) return outcome;
    }
}

}  // namespace tesmarak
