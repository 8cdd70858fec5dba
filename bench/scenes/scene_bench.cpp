// The cost of every frame of each scene inside a whole run of the demo: the embedded song on the
// virtual clock, headless, as a capture runs it, on one render thread. A frame's time runs from the
// moment the frame before it was shown and the music had played up to it, to the moment this frame
// is shown: rendering, the frame step and the copy to the display, without the music's mixing.
// The whole run is repeated and each frame's time is its median over the runs, so that a frame
// the machine happened to interrupt does not pass for a heavy one. Reported per scene: the median
// and the worst frame, in microseconds and as a multiple of a plain 153,600-byte frame copy timed
// in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "parallel/parallel.h"
#include "host/host.h"
#include "scenes/scenes.h"

namespace tesmarak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int RUNS = 5;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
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

// One whole run: each frame's time and scene, in the order shown.
struct RunTimes {
    std::vector<double> frame_us;
    std::vector<int> scene;  // the scene's row in the scene table
    Clock::time_point mark{};
};

void on_picture(const Frame16&, int64_t, int scene, void* user) {
    RunTimes& r = *static_cast<RunTimes*>(user);
    const Clock::time_point shown = Clock::now();
    // The first frame's time would include the start-up: it is marked as not timed.
    r.frame_us.push_back(r.frame_us.empty() ? -1.0
                                            : std::chrono::duration<double, std::micro>(shown - r.mark).count());
    r.scene.push_back(scene - 1);
    r.mark = Clock::now();
}

RunTimes run_once() {
    RunTimes r;
    Host host;
    host.picture = on_picture;
    host.user = &r;
    run_demo_with_host(host);
    return r;
}

struct SceneFigures {
    double median_us = 0, worst_us = 0;
    int frames = 0;
};

// Every scene's figures from RUNS whole runs, made once for all the benchmarks.
const std::vector<SceneFigures>& figures() {
    static const std::vector<SceneFigures> result = [] {
        set_render_threads(1);
        std::vector<RunTimes> runs;
        for (int i = 0; i < RUNS; ++i) runs.push_back(run_once());
        std::vector<std::vector<double>> per_scene(static_cast<std::size_t>(scene_count()));
        const RunTimes& first = runs.front();
        for (std::size_t f = 0; f < first.frame_us.size(); ++f) {
            if (first.frame_us[f] < 0) continue;
            std::vector<double> times;
            for (const RunTimes& r : runs)
                if (f < r.frame_us.size()) times.push_back(r.frame_us[f]);
            per_scene[static_cast<std::size_t>(first.scene[f])].push_back(median(times));
        }
        std::vector<SceneFigures> out(static_cast<std::size_t>(scene_count()));
        for (int s = 0; s < scene_count(); ++s) {
            const std::vector<double>& v = per_scene[static_cast<std::size_t>(s)];
            out[static_cast<std::size_t>(s)].frames = static_cast<int>(v.size());
            out[static_cast<std::size_t>(s)].median_us = median(v);
            out[static_cast<std::size_t>(s)].worst_us = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
        }
        return out;
    }();
    return result;
}

// The benchmark's own time is the scene's median frame; the counters give both figures.
void scene_frames(benchmark::State& state, int scene) {
    const SceneFigures& f = figures()[static_cast<std::size_t>(scene)];
    if (f.frames == 0) state.SkipWithError("the scene showed no frame");
    for (auto _ : state) state.SetIterationTime(f.median_us * 1e-6);
    const double copy = frame_copy_us();
    state.counters["frames"] = f.frames;
    state.counters["median_us"] = f.median_us;
    state.counters["median_x_copy"] = f.median_us / copy;
    state.counters["worst_us"] = f.worst_us;
    state.counters["worst_x_copy"] = f.worst_us / copy;
    state.counters["copy_us"] = copy;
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

// scene_frames/NAME for every scene of the table.
const bool scenes_registered = [] {
    for (const Scene& s : SCENE_TABLE)
        benchmark::RegisterBenchmark((std::string("scene_frames/") + s.name).c_str(), scene_frames, s.number - 1)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
}  // namespace tesmarak
