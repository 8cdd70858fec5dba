// The per-frame steps every scene pays for: the blend, the overlays and the copy to the display.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/frame.h"
#include "pc/machine.h"
#include "video/vbe.h"

namespace tesmarak {
namespace {

struct Inputs {
    Frame16 a, b, out;
    Overlay8 overlay;
    Palette palette;
};

std::unique_ptr<Inputs> make_inputs() {
    auto in = std::make_unique<Inputs>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        in->a.pixels[i] = static_cast<uint16_t>(i * 40503u);
        in->b.pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
        // About a quarter of the overlay covers the frame, as texts do.
        in->overlay.pixels[i] = static_cast<uint8_t>((i / 7) % 4 == 0 ? (i % 255) + 1 : 0);
    }
    for (int c = 0; c < 256; ++c) in->palette.entries[c] = Rgb{uint8_t(c), uint8_t(c), uint8_t(c)};
    return in;
}

void BM_BlendHalf(benchmark::State& state) {
    auto in = make_inputs();
    for (auto _ : state) {
        blend_half(in->a, in->b, in->out);
        benchmark::DoNotOptimize(in->out.pixels[SCREEN_PIXELS - 1]);
    }
    state.SetItemsProcessed(state.iterations() * SCREEN_PIXELS);
}
BENCHMARK(BM_BlendHalf);

void BM_CompositeOverlay(benchmark::State& state) {
    auto in = make_inputs();
    for (auto _ : state) {
        composite_overlay(in->overlay, in->palette, in->a, 40);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SCREEN_PIXELS);
}
BENCHMARK(BM_CompositeOverlay);

void BM_CompositeRows56(benchmark::State& state) {  // scene 2's two bands of 28 rows
    auto in = make_inputs();
    for (auto _ : state) {
        composite_rows(in->overlay, in->palette, in->a, 0, 28);
        composite_rows(in->overlay, in->palette, in->a, 212, 28);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 56 * SCREEN_WIDTH);
}
BENCHMARK(BM_CompositeRows56);

// The copy into display memory and the headless host taking the frame, without pacing.
void BM_PresentFrame(benchmark::State& state) {
    MachineConfig config;
    config.throttle = false;
    machine_reset(config);
    vbe_reset_state();
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    if (mode == nullptr) {
        state.SkipWithError("no video mode");
        return;
    }
    auto in = make_inputs();
    for (auto _ : state) present_frame(in->a, *mode);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(Frame16)));
    vbe_restore(mode);
}
BENCHMARK(BM_PresentFrame);

}  // namespace
}  // namespace tesmarak
