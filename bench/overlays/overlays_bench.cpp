// One frame's work of the particle field, the credit texts and the credits' strip blur, beside a
// plain 153,600-byte frame copy. "per_pixel" is the time per pixel of the 320 x 240 frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "effects/effects.h"

namespace tesmarak {
namespace {

void count_pixels(benchmark::State& state) {
    state.counters["per_pixel"] =
        benchmark::Counter(SCREEN_PIXELS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FrameCopy(benchmark::State& state) {
    auto from = std::make_unique<Frame16>();
    auto to = std::make_unique<Frame16>();
    std::memset(from->pixels, 0x5A, sizeof from->pixels);
    for (auto _ : state) {
        std::memcpy(to->pixels, from->pixels, sizeof to->pixels);
        benchmark::DoNotOptimize(to->pixels);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}
BENCHMARK(BM_FrameCopy);

// What the particle field draws with: the glow alone on a 320 x 240 sheet, the gray palette, the
// created particles and a black frame.
struct FieldInputs {
    std::unique_ptr<Overlay8> sheet = std::make_unique<Overlay8>();
    Palette gray{};
    std::vector<Particle> particles = std::vector<Particle>(PARTICLE_COUNT);
    std::unique_ptr<Frame16> frame = std::make_unique<Frame16>();
    FieldInputs() {
        std::memset(sheet->pixels, 0, sizeof sheet->pixels);
        std::memcpy(sheet->pixels + 60 * 320, glyph_sheet() + 60 * 320, 140 * 320);
        for (int i = 0; i < 256; ++i) gray.entries[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
        create_particles(particles.data());
        std::memset(frame->pixels, 0, sizeof frame->pixels);
    }
};

// All 750 particles moved and the visible ones blitted; the pulse advances as in the particle scene.
void BM_ParticleField(benchmark::State& state) {
    FieldInputs in;
    float pulse = 0.0f;
    for (auto _ : state) {
        draw_particle_field(in.particles.data(), *in.frame, *in.sheet, in.gray, pulse, false);
        pulse += 3.0f;
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}
BENCHMARK(BM_ParticleField);

// The field as the particle scene (0) and the closing scene (1) draw it: the glow window found
// once beforehand, one frame after another.
void BM_ParticleFieldScene(benchmark::State& state) {
    FieldInputs in;
    const SourceWindow glow = nonzero_window(in.sheet->pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
    const bool breathe = state.range(0) != 0;
    float pulse = 0.0f;
    for (auto _ : state) {
        draw_particle_field(in.particles.data(), *in.frame, *in.sheet, glow, in.gray, pulse, breathe);
        pulse += 3.0f;
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}
BENCHMARK(BM_ParticleFieldScene)->Arg(0)->Arg(1);

// A full credit: the name in the top bar and the word in the bottom bar.
void BM_TextCredit(benchmark::State& state) {
    auto overlay = std::make_unique<Overlay8>();
    std::memset(overlay->pixels, 0, sizeof overlay->pixels);
    for (auto _ : state) {
        draw_text(glyph_sheet(), *overlay, 10, 3, "falkoren*");
        draw_text(glyph_sheet(), *overlay, 230, 215, "code*");
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}
BENCHMARK(BM_TextCredit);

// The credits scene's four band passes: backward and forward over rows 210-239, then 0-29.
void BM_StripBlurBands(benchmark::State& state) {
    auto overlay = std::make_unique<Overlay8>();
    std::memset(overlay->pixels, 0, sizeof overlay->pixels);
    draw_text(glyph_sheet(), *overlay, 10, 3, "falkoren*");
    draw_text(glyph_sheet(), *overlay, 230, 215, "code*");
    const int16_t k = 200;
    for (auto _ : state) {
        blur_rows_backward(*overlay, k, 210, 240);
        blur_rows_forward(*overlay, k, 210, 240);
        blur_rows_backward(*overlay, k, 0, 30);
        blur_rows_forward(*overlay, k, 0, 30);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}
BENCHMARK(BM_StripBlurBands);

// The credits scene's blur as it runs in a frame: a fresh copy of a credit's two bands, then both
// bands backward and forward, at strength k (the argument): 4 and 32 leave long streaks, 128 and
// 200 short ones, 256 is sharp.
void BM_StripBlurCredit(benchmark::State& state) {
    auto text = std::make_unique<Overlay8>();
    auto strip = std::make_unique<Overlay8>();
    std::memset(text->pixels, 0, sizeof text->pixels);
    draw_text(glyph_sheet(), *text, 10, 3, "falkoren*");
    draw_text(glyph_sheet(), *text, 230, 215, "code*");
    const auto k = static_cast<int16_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(strip->pixels, text->pixels, sizeof strip->pixels);
        blur_two_bands(*strip, k, 210, 240, 0, 30, false);
        blur_two_bands(*strip, k, 210, 240, 0, 30, true);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}
BENCHMARK(BM_StripBlurCredit)->Arg(4)->Arg(32)->Arg(128)->Arg(200)->Arg(256);

}  // namespace
}  // namespace tesmarak
