// A seek as the window makes it: from the call until the first picture of the target is shown
// live, the demo started again and run unshown on the virtual clock up to it (the live run's
// silent timer thread stands in for the sound device, which is opened at the same point). The
// argument is the scene sought; run it pinned to one core (taskset -c N) for the one-core figure.
#include <benchmark/benchmark.h>

#include <chrono>

#include "host/host.h"
#include "parallel/parallel.h"
#include "scenes/scenes.h"

namespace tesmarak {
namespace {

using Clock = std::chrono::steady_clock;

struct Seek {
    Clock::time_point start, shown;
    int64_t refresh = -1;
};

void seek_to_scene(benchmark::State& state) {
    set_render_threads(1);
    const int scene = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Seek seek;
        Host host;
        host.clock = ClockMode::LIVE;
        host.start = DemoMoment{scene, 0};
        host.picture = [](const Frame16&, int64_t refresh, int, void* user) {
            Seek& s = *static_cast<Seek*>(user);
            if (s.refresh >= 0) return;
            s.shown = Clock::now();
            s.refresh = refresh;
            host_end_run();
        };
        host.user = &seek;
        seek.start = Clock::now();
        run_demo_with_host(host);
        if (seek.refresh < 0) state.SkipWithError("the scene was never shown");
        state.SetIterationTime(std::chrono::duration<double>(seek.shown - seek.start).count());
        state.counters["refresh"] = static_cast<double>(seek.refresh);
    }
}
BENCHMARK(seek_to_scene)->Arg(scene_count())->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tesmarak
