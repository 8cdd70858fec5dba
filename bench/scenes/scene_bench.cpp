// Frames per second of each scene, rendering and frame step included, on the virtual clock so
// that retrace waits cost nothing. One iteration runs a scene's entry and 10 frames.
#include <benchmark/benchmark.h>

#include "platform/clock.h"
#include "scene_fixture.h"
#include "support/scripted_music.h"

namespace tesmarak {
namespace {

constexpr int FRAMES = 10;

testing::SceneBuffers& buffers() {
    static auto b = [] {
        clock_reset(ClockMode::virtual_time);
        return testing::make_scene_buffers();
    }();
    return *b;
}

void run_scene(benchmark::State& state, FrameOutcome (*scene)(DemoContext&), uint8_t end_value) {
    DemoContext& context = buffers().context;
    for (auto _ : state) {
        testing::script_music([end_value](int n) { return n < FRAMES - 1 ? uint8_t{0} : end_value; });
        context.last_sync = 0;
        benchmark::DoNotOptimize(scene(context));
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);  // items: frames
}

BENCHMARK_CAPTURE(run_scene, title, run_title_scene, uint8_t{9})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, credits, run_credits_scene, uint8_t{5})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, particle, run_particle_scene, uint8_t{1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, quadrant, run_quadrant_scene, uint8_t{8})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, greetings, run_greetings_scene, uint8_t{1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, object, run_object_scene, uint8_t{2})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, closing, run_closing_scene, uint8_t{7})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesmarak
