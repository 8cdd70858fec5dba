// The whole demo headless on the virtual clock, as a capture runs it: start-up to the first frame
// shown, and the whole run with every frame and sample kept raw (copied out, not encoded), as a
// multiple of real time, with 1, 2 and 4 render threads and with one for each processor (the
// argument 0). Peak memory of a run is reported too (getrusage, the whole process).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/processors.h"
#include "host/host.h"
#include "parallel/parallel.h"
#include "pc/clock.h"
#include "pc/machine.h"

namespace tesmarak {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int KEPT_FRAMES = 8;  // a small ring of raw frames, as a writer would hold them

struct Kept {
    std::vector<Frame16> frames = std::vector<Frame16>(KEPT_FRAMES);
    std::vector<int16_t> audio = std::vector<int16_t>(48000 * 2);
    int64_t shown = 0, last_refresh = 0;
    std::size_t audio_at = 0;
    bool stop_at_first = false;
    Clock::time_point first_frame{};
};

void keep_picture(const Frame16& picture, int64_t refresh, int, void* user) {
    Kept& k = *static_cast<Kept*>(user);
    std::memcpy(&k.frames[static_cast<std::size_t>(k.shown % KEPT_FRAMES)], &picture, sizeof picture);
    if (k.shown++ == 0) {
        k.first_frame = Clock::now();
        if (k.stop_at_first) machine_key(SCAN_ESC);
    }
    k.last_refresh = refresh;
}

void keep_audio(int64_t, const int16_t* samples, std::size_t frames, void* user) {
    Kept& k = *static_cast<Kept*>(user);
    for (std::size_t left = frames * 2; left > 0;) {
        const std::size_t n = std::min(left, k.audio.size() - k.audio_at);
        std::memcpy(&k.audio[k.audio_at], samples, n * sizeof *samples);
        samples += n;
        left -= n;
        k.audio_at = (k.audio_at + n) % k.audio.size();
    }
}

Host host_of(Kept& k) {
    Host o;
    o.picture = keep_picture;
    o.audio = keep_audio;
    o.user = &k;
    return o;
}

double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void start_up_to_first_frame(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : usable_processors();
    set_render_threads(threads);
    for (auto _ : state) {
        Kept k;
        k.stop_at_first = true;
        const Clock::time_point start = Clock::now();
        run_demo_with_host(host_of(k));
        state.SetIterationTime(std::chrono::duration<double>(k.first_frame - start).count());
    }
    state.counters["threads"] = threads;
    set_render_threads(1);
}
BENCHMARK(start_up_to_first_frame)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void whole_demo_raw(benchmark::State& state) {
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : usable_processors();
    set_render_threads(threads);
    double demo_seconds = 0;
    for (auto _ : state) {
        Kept k;
        run_demo_with_host(host_of(k));
        demo_seconds = static_cast<double>(k.last_refresh + 1) / 60.0;
        benchmark::DoNotOptimize(k.frames.data());
    }
    state.counters["demo_s"] = demo_seconds;
    // Demo seconds per second of the run: a rate over the measured (real) time.
    state.counters["x_realtime"] = benchmark::Counter(demo_seconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peak_resident_mb();
    state.counters["threads"] = threads;
    set_render_threads(1);
}
BENCHMARK(whole_demo_raw)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace tesmarak
