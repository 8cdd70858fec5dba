// The whole start-up (every table and content built), one frame, and the shutdown, headless.
#include <benchmark/benchmark.h>

#include "driver/driver.h"
#include "pc/machine.h"
#include "support/scripted_music.h"

namespace tesmarak {
namespace {

void BM_StartUpAndShutDown(benchmark::State& state) {
    for (auto _ : state) {
        machine_reset(MachineConfig{});
        testing::script_music([](int) { return uint8_t{0}; });
        machine_key(SCAN_ESC);  // ends the run after the title scene's first frame
        run_demo();
        if (machine_frames_done() != 1) state.SkipWithError("the run did not start");
    }
}
BENCHMARK(BM_StartUpAndShutDown)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tesmarak
