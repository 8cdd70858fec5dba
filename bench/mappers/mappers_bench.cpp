// One full frame of each mapper with the demo's content, beside a plain frame copy. "per_pixel" is
// the time per pixel of the 320 x 240 frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "content/content.h"
#include "effects/effects.h"

namespace tesmarak {
namespace {

// Times each effect on inputs that are built once and then shared. The Content constructor fills
// its own palettes and plasma maps and also global textures and tables, so a benchmark calls
// content() before its timing loop even where the mapper reads mostly globals. Each loop then
// repeats one frame with constant arguments, writing into the shared frame or grids. Most
// benchmarks end in per_frame, which turns the measured time into a cost per pixel comparable with
// the plain copy.
struct Content {
    Palette palette_a, palette_b, gray;
    PlasmaMap plasma_a, plasma_b;
    Frame16 frame, source;
    DeformGrid u, v;
    Content() {
        build_palettes(palette_a, palette_b, gray);
        generate_plasma(plasma_a, 983, 14479);
        generate_plasma(plasma_b, 894, 18751);
        // The order matters from here: the mix reads the palettes and both plasma maps filled
        // above, and the two packed textures are made from its result.
        mix_texture(plasma_a, plasma_b, palette_a, palette_b, mixed_texture);
        pack_texture_565(mixed_texture, mixed_texture_565);
        pack_texture_32(mixed_texture, mixed_texture_32);
        build_sine_tables();
        build_screen_tables();
        std::memset(&source, 0x3C, sizeof source);
    }
};

Content& content() {
    // Built on the first call, by whichever benchmark runs first under the current filter, and
    // kept until exit. Repeated calls of a benchmark function reuse it, and since the call stands
    // before the loop, the build is not timed.
    static const std::unique_ptr<Content> c = std::make_unique<Content>();
    return *c;
}

void per_frame(benchmark::State& state) {
    // The rate flag multiplies the pixels by the iterations and divides by the time; the invert
    // flag turns that into seconds per pixel. For example, 1000 frames of 76,800 pixels in 0.0768
    // s give 1e9 pixels per second, shown as 1 ns.
    state.counters["per_pixel"] = benchmark::Counter(
        SCREEN_PIXELS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FrameCopy(benchmark::State& state) {
    Content& c = content();
    for (auto _ : state) {
        std::memcpy(c.frame.pixels, c.source.pixels, sizeof c.frame.pixels);
        // Makes the compiler treat the written frame as read, so that it can't drop the copy or
        // merge iterations.
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// The title scene's first frame.
void BM_PlaneFrame(benchmark::State& state) {
    Content& c = content();
    const PlaneCamera camera{.eye_z = 60, .pitch = 109.90728f, .yaw = 0.03f, .roll = 110.09816f, .plane_distance = 275};
    for (auto _ : state) {
        render_plane(c.frame, mixed_texture_32, camera, {plane_u_grid, plane_v_grid, plane_shade_grid});
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// The particle scene's first frame.
void BM_SphereFrame(benchmark::State& state) {
    Content& c = content();
    for (auto _ : state) {
        render_sphere(c.frame, {.eye_x = 2048, .eye_y = 48, .gamma = -0.013f, .radius = 4000}, mixed_texture_565);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// The credits scene's first frame: grid and render.
void BM_DeformFrame(benchmark::State& state) {
    Content& c = content();
    const float swing = 109.91728f, scale = 1.9985869f;
    for (auto _ : state) {
        // The grid goes to the render through u and v, so this call comes first, and both calls
        // must get the same 40 and 30.
        compute_deform_grid(swing, swing, swing + scale, scale, c.u, c.v, 40, 30);
        render_deform_grid(c.frame, c.plasma_a, c.plasma_b, c.palette_a, c.palette_b, 40, 30, c.u, c.v, 30);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// The two halves of the credits scene's frame apart: the grid, and the picture from it.
void BM_DeformGrid(benchmark::State& state) {
    Content& c = content();
    const float swing = 109.91728f, scale = 1.9985869f;
    for (auto _ : state) {
        // No per_pixel here, since this half fills only u and v and draws no picture.
        compute_deform_grid(swing, swing, swing + scale, scale, c.u, c.v, 40, 30);
        benchmark::ClobberMemory();
    }
}
void BM_DeformRender(benchmark::State& state) {
    Content& c = content();
    const float swing = 109.91728f, scale = 1.9985869f;
    // Computed once, outside the timing. Without it the render would read whatever another
    // benchmark left in u and v, or unset values when run alone.
    compute_deform_grid(swing, swing, swing + scale, scale, c.u, c.v, 40, 30);
    for (auto _ : state) {
        render_deform_rows(c.frame, c.plasma_a, c.plasma_b, c.palette_a, c.palette_b, 40, 30, c.u, c.v, 30, 0, 240);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// The quadrant scene's four calls.
void BM_QuadrantFrame(benchmark::State& state) {
    Content& c = content();
    const int scroll = 1200;
    for (auto _ : state) {
        // The scroll signs differ in each call, and the offsets 0 or 160 and 0 or 120 place the
        // four quadrants, which together fill the frame that per_frame counts.
        render_table_quadrant(-scroll, scroll, mixed_texture, angle_table, ripple_table, 160, 0, c.frame, 20);
        render_table_quadrant(scroll, scroll, mixed_texture, sphere_longitude_table, sphere_latitude_table, 0, 0,
                              c.frame, 0);
        render_table_quadrant(scroll, -scroll, mixed_texture, double_angle_table, depth_table, 0, 120, c.frame, 0);
        render_table_quadrant(-scroll, -scroll, mixed_texture, angle_table, radius_table, 160, 120, c.frame, 170);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// The same four quadrants as the quadrant scene draws them, from the prepared views.
void BM_QuadrantViewFrame(benchmark::State& state) {
    Content& c = content();
    const int scroll = 1200;
    for (auto _ : state) {
        // Offsets, scrolls and the value after the frame match BM_QuadrantFrame, so the two times
        // compare directly; the row range 0 to 240 leaves no quadrant cut.
        render_view_quadrant_rows(-scroll, scroll, mixed_texture_32, ripple_view, 160, 0, c.frame, 20, 0, 240);
        render_view_quadrant_rows(scroll, scroll, mixed_texture_32, sphere_view, 0, 0, c.frame, 0, 0, 240);
        render_view_quadrant_rows(scroll, -scroll, mixed_texture_32, tunnel_view, 0, 120, c.frame, 0, 0, 240);
        render_view_quadrant_rows(-scroll, -scroll, mixed_texture_32, polar_view, 160, 120, c.frame, 170, 0, 240);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

BENCHMARK(BM_FrameCopy);
BENCHMARK(BM_PlaneFrame);
BENCHMARK(BM_SphereFrame);
BENCHMARK(BM_DeformFrame);
BENCHMARK(BM_DeformGrid);
BENCHMARK(BM_DeformRender);
BENCHMARK(BM_QuadrantFrame);
BENCHMARK(BM_QuadrantViewFrame);

}  // namespace
}  // namespace tesmarak
