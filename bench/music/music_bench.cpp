// Rendering a whole pass of a song offline, through the player (translation, libxmp, sync
// tracking, the audio sink) and through libxmp alone on the same XM module; and the share of
// one core the audio callback takes while playing in real time.
//
// Counters: x_realtime is seconds of music rendered per second of wall time.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "host/sdl/sdl_audio.h"
#include "music/embedded_module.h"
#include "music/module_reader.h"
#include "music/module_writer.h"
#include "music/module_xm.h"
#include "pc/clock.h"
#include "player/player.h"

namespace tesmarak {
namespace {

// A dense stand-in song of the embedded song's shape: 24 channels, 31 order positions of 64
// rows, a note with volume on every channel in every row, slides and vibrato.
std::vector<uint8_t> dense_song() {
    ModuleDescription d;
    d.channels = 24;
    d.initial_speed = 3;
    d.initial_tempo = 125;
    d.delta_coded = true;
    // The 31 positions cycle through the eight patterns built below, so the last one, 30, plays
    // pattern 6.
    for (int o = 0; o < 31; ++o) d.orders.push_back(static_cast<uint8_t>(o % 8));
    for (int n = 0; n < 8; ++n) {
        ModulePattern p;
        p.rows.resize(64);
        for (int r = 0; r < 64; ++r)
            for (uint8_t c = 0; c < 24; ++c) {
                ModuleEntry e;
                e.channel = c;
                // Six of the 24 channels start a note in each row, staggered by channel; the other
                // 18 carry an effect, so no entry is empty.
                if ((r + c) % 4 == 0) {
                    // Keeps notes within 25 to 72. Channel 5, row 3, pattern 2 gives 25 + (25 + 21
                    // + 6) % 48 = 29.
                    e.note = static_cast<uint8_t>(25 + (c * 5 + r * 7 + n * 3) % 48);
                    // Instruments count from 1, so ten channels in a row use all ten of those made
                    // below.
                    e.instrument = static_cast<uint8_t>(1 + c % 10);
                    e.volume = static_cast<uint8_t>(0x10 + 24 + c);
                } else {
                    e.effect = (c % 3 == 0) ? EFFECT_VIBRATO : EFFECT_VOLUME_SLIDE;
                    e.parameter = (c % 3 == 0) ? 0x44 : 0x01;
                }
                p.rows[r].push_back(e);
            }
        d.patterns.push_back(p);
    }
    for (int i = 0; i < 10; ++i) {
        ModuleInstrument in;
        ModuleSample s;
        const int length = 2048 + 512 * i;
        s.data8.resize(length);
        // The two sines add up to at most 80 in size, which fits a signed byte without clipping.
        for (int k = 0; k < length; ++k)
            s.data8[k] = static_cast<int8_t>(std::lround(60 * std::sin(k * 0.05 * (i + 1)) + 20 * std::sin(k * 0.31)));
        s.voice_mode = VOICE_LOOP;
        // Lengths run from 2048 to 6656, so this start lies inside even the shortest sample, and
        // the loop runs on to the sample's end.
        s.loop_start = 1024;
        s.loop_end = static_cast<uint32_t>(length);
        in.samples = {s};
        in.volume_envelope.points = {{4, 64}, {40, 40}, {0, 0}};
        in.volume_envelope.sustain = 1;
        in.fadeout = 800;
        d.instruments.push_back(in);
    }
    // Yields the same kind of image as the embedded song, so the benchmarks handle both alike.
    return write_module_image(d);
}

std::vector<uint8_t> embedded_song() {
    // A copy of its own, because the decoding and loading steps are handed writable bytes.
    return std::vector<uint8_t>(embedded_module_image(), embedded_module_image() + module_image_size());
}

// Must agree with song_name: 0 is the embedded song, any other value the dense one.
std::vector<uint8_t> song(int which) { return which == 0 ? embedded_song() : dense_song(); }
const char* song_name(int which) { return which == 0 ? "embedded" : "dense24"; }

// Frames of one pass (until libxmp wraps to the restart position).
int64_t pass_frames(const std::vector<uint8_t>& xm) {
    // Plays the song once, untimed, with the same rate and mode as BM_XmpRenderPass, so the count
    // fits that loop too.
    xmp_context ctx = xmp_create_context();
    xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size()));
    xmp_start_player(ctx, PLAYER_RATE, 0);
    xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_FT2);
    int64_t frames = 0;
    xmp_frame_info fi;
    for (;;) {
        xmp_play_frame(ctx);
        xmp_get_frame_info(ctx, &fi);
        // Tested before adding, so the first buffer after the wrap is left out of the pass.
        if (fi.loop_count > 0) break;
        // Bytes to frames: 2 bytes a sample for each channel, so 3840 bytes of stereo are 960
        // frames.
        frames += fi.buffer_size / (2 * PLAYER_CHANNELS);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return frames;
}

void sink(const int16_t* samples, std::size_t frames, void* user) {
    // Reads the block's last sample so the rendering counts as used; the block must hold at least
    // one frame.
    benchmark::DoNotOptimize(samples[frames * PLAYER_CHANNELS - 1]);
    *static_cast<int64_t*>(user) += static_cast<int64_t>(frames);
}

void BM_PlayerRenderPass(benchmark::State& state) {
    const std::vector<uint8_t> image = song(static_cast<int>(state.range(0)));
    // Decoding works in place, so it gets a copy and image stays as it was for the loads in the
    // loop.
    std::vector<uint8_t> decoded = image;
    decode_module_samples(decoded.data());
    const int64_t frames = pass_frames(mxm_to_xm(decoded.data()));
    std::vector<uint8_t> player_state(16384);
    int64_t rendered = 0;
    player_set_output(PlayerOutput::VIRTUAL_CLOCK);
    player_set_audio_sink(sink, &rendered);
    for (auto _ : state) {
        // Each pass loads a fresh copy, as the player gets a writable pointer; the copying is part
        // of the measured time.
        std::vector<uint8_t> copy = image;
        // Starts time again for each pass, because the polling loop below counts from 0.
        clock_reset(ClockMode::VIRTUAL_TIME);
        music_load(MUSIC_PORT_EXPLICIT | 0x240, player_state.data(), 65536, copy.data());
        music_start(0);
        // Frame by frame, as the demo's loop polls it: 60 times a second.
        for (int64_t t = 0; t < frames; t += REFRESH_PERIOD) {
            // The clock counts in audio frames here, so the pass length serves directly as the end
            // time.
            clock_wait_until(t);
            benchmark::DoNotOptimize(music_sync());
        }
        music_stop();
    }
    // The sink holds the address of a local variable, so it must be detached before this function
    // returns.
    player_set_audio_sink(nullptr, nullptr);
    state.SetLabel(song_name(static_cast<int>(state.range(0))));
    // Seconds of music over all iterations, divided by the measured time: ten passes of 120 s in 6
    // s give 200.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / PLAYER_RATE * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerRenderPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_XmpRenderPass(benchmark::State& state) {
    std::vector<uint8_t> image = song(static_cast<int>(state.range(0)));
    // Converted once before the loop, so the translation is not timed here, while loading the
    // module is.
    const std::vector<uint8_t> xm = mxm_to_xm(image.data());
    const int64_t frames = pass_frames(xm);
    for (auto _ : state) {
        xmp_context ctx = xmp_create_context();
        xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size()));
        xmp_start_player(ctx, PLAYER_RATE, 0);
        xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_FT2);
        xmp_frame_info fi;
        // The body fills fi before the step reads it. The known length ends the loop, so no wrap
        // test is needed.
        for (int64_t done = 0; done < frames; done += fi.buffer_size / (2 * PLAYER_CHANNELS)) {
            xmp_play_frame(ctx);
            xmp_get_frame_info(ctx, &fi);
            benchmark::DoNotOptimize(fi.buffer);
        }
        xmp_end_player(ctx);
        xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    state.SetLabel(song_name(static_cast<int>(state.range(0))));
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / PLAYER_RATE * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XmpRenderPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
    // Counts the CPU time of all threads, which is how the audio thread's work gets included.
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Plays through SDL's dummy audio driver (it takes the audio in real time) while the main
// thread sleeps; the process's CPU time over the wall time is the callback's share of a core.
void BM_AudioCallbackShare(benchmark::State& state) {
    // Set before the device is opened, since SDL reads it when audio starts; the 1 replaces a
    // value already set.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::vector<uint8_t> image = song(static_cast<int>(state.range(0)));
    std::vector<uint8_t> player_state(16384);
    double share = 0;
    for (auto _ : state) {
        std::vector<uint8_t> copy = image;
        player_set_audio_device(sdl_audio_device());
        player_set_output(PlayerOutput::AUDIO_DEVICE);
        music_load(MUSIC_PORT_EXPLICIT | 0x240, player_state.data(), 65536, copy.data());
        const auto wall0 = std::chrono::steady_clock::now();
        // Read after the wall clock here and before it at the end, so the CPU interval lies within
        // the wall interval and the share is not overstated. Loading comes earlier and is not
        // counted.
        const double cpu0 = process_cpu_seconds();
        music_start(0);
        // Checked only after the start, when the output really in use is known; without the device
        // the share would mean nothing, so the music is stopped and the run is skipped.
        if (player_active_output() != PlayerOutput::AUDIO_DEVICE) {
            state.SkipWithError("SDL's dummy audio driver is not available");
            music_stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        music_stop();
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // For example, 0.06 s of CPU time over 3 s is 0.02, shown as 2 percent.
        share = cpu / wall;
    }
    state.SetLabel(song_name(static_cast<int>(state.range(0))));
    state.counters["core_share_percent"] = share * 100;
}
// One iteration is enough, as each plays for three seconds, and real time is used because the main
// thread spends it asleep.
BENCHMARK(BM_AudioCallbackShare)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tesmarak
