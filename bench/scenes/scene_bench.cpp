// Frames per second of each scene, rendering and frame step included, on the virtual clock so
// that retrace waits cost nothing. One iteration runs a scene's entry and 10 frames. Each frame's
// own cost (from one end_frame to the next, the entry left out) is also reported as a median, in
// microseconds and as a multiple of a plain 153,600-byte frame copy timed in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "pc/clock.h"
#include "scene_fixture.h"
#include "support/scripted_music.h"

namespace tesmarak {
namespace {

constexpr int FRAMES = 10;

testing::SceneBuffers& buffers() {
    static auto b = [] {
        clock_reset(ClockMode::VIRTUAL_TIME);
        return testing::make_scene_buffers();
    }();
    return *b;
}

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The median time of one copy of a frame, in microseconds.
double frame_copy_us() {
    static const double us = [] {
        static Frame16 from, to;
        for (int i = 0; i < SCREEN_PIXELS; ++i) from.pixels[i] = static_cast<uint16_t>(i * 7);
        std::vector<double> times;
        for (int k = 0; k < 2000; ++k) {
            const Clock::time_point t = Clock::now();
            std::memcpy(to.pixels, from.pixels, sizeof from.pixels);
            benchmark::ClobberMemory();
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
            from.pixels[k % SCREEN_PIXELS] ^= to.pixels[(k * 13) % SCREEN_PIXELS];
        }
        return median(times);
    }();
    return us;
}

void run_scene(benchmark::State& state, FrameOutcome (*scene)(DemoContext&), uint8_t end_value) {
    DemoContext& context = buffers().context;
    std::vector<double> frame_us;
    Clock::time_point last{};
    for (auto _ : state) {
        testing::script_music([end_value, &frame_us, &last](int n) {
            // Called once at the end of each frame: the time since the end of the one before.
            const Clock::time_point now = Clock::now();
            if (n > 0) frame_us.push_back(std::chrono::duration<double, std::micro>(now - last).count());
            last = now;
            return n < FRAMES - 1 ? uint8_t{0} : end_value;
        });
        context.last_sync = 0;
        benchmark::DoNotOptimize(scene(context));
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);  // items: frames
    const double us = median(frame_us);
    state.counters["frame_us"] = us;
    state.counters["copy_us"] = frame_copy_us();
    state.counters["x_copy"] = us / frame_copy_us();
}

void frame_copy(benchmark::State& state) {
    static Frame16 from, to;
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.pixels);
        std::memcpy(to.pixels, from.pixels, sizeof from.pixels);
        benchmark::DoNotOptimize(to.pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof from.pixels));
}
BENCHMARK(frame_copy);

BENCHMARK_CAPTURE(run_scene, title, run_title_scene, uint8_t{9})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, credits, run_credits_scene, uint8_t{5})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, particle, run_particle_scene, uint8_t{1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, quadrant, run_quadrant_scene, uint8_t{8})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, greetings, run_greetings_scene, uint8_t{1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, object, run_object_scene, uint8_t{2})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_scene, closing, run_closing_scene, uint8_t{7})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesmarak
