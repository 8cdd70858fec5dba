// The whole demo as a capture sees it, reduced to hashes: every picture shown with its refresh,
// and every audio sample with the clock it starts at. Guards the renderers' exactness through
// speed-ups (a single changed bit in any frame changes the hash) and shows that a run is
// deterministic. Regenerate the values only for an intended change of the pictures or the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/offline_run.h"
#include "parallel/parallel.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "player/player.h"

namespace tesmarak {
namespace {

constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

void fnv(uint64_t& h, const void* data, std::size_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * FNV_PRIME;
}

struct RunHash {
    uint64_t video = FNV_OFFSET, audio = FNV_OFFSET;
    int frames = 0;
    int64_t first_refresh = -1, last_refresh = -1;
    int64_t audio_start = -1, audio_end = 0;
};

void hash_picture(const Frame16& picture, int64_t refresh, int, void* user) {
    RunHash& r = *static_cast<RunHash*>(user);
    fnv(r.video, &refresh, sizeof refresh);
    fnv(r.video, picture.pixels, sizeof picture.pixels);
    if (r.first_refresh < 0) r.first_refresh = refresh;
    EXPECT_EQ(refresh, r.last_refresh < 0 ? refresh : r.last_refresh + 1) << "a refresh without its own frame";
    r.last_refresh = refresh;
    ++r.frames;
}

void hash_audio(int64_t start, const int16_t* samples, std::size_t frames, void* user) {
    RunHash& r = *static_cast<RunHash*>(user);
    if (r.audio_start < 0) r.audio_start = start;
    EXPECT_EQ(start, r.audio_start + r.audio_end) << "audio with a gap or an overlap";
    fnv(r.audio, samples, frames * 2 * sizeof(int16_t));
    r.audio_end += static_cast<int64_t>(frames);
}

// The whole run on `threads` render threads, checked against the recorded hashes.
void check_whole_run(int threads) {
    set_render_threads(threads);
    ASSERT_EQ(render_threads(), threads);
    RunHash r;
    RunObserver observer;
    observer.picture = hash_picture;
    observer.audio = hash_audio;
    observer.user = &r;
    run_demo_offline(observer);
    set_render_threads(1);
    std::printf("frames %d, refreshes %lld to %lld, audio %lld frames from %lld, video %016llx, audio %016llx\n",
                r.frames, static_cast<long long>(r.first_refresh), static_cast<long long>(r.last_refresh),
                static_cast<long long>(r.audio_end), static_cast<long long>(r.audio_start),
                static_cast<unsigned long long>(r.video), static_cast<unsigned long long>(r.audio));
    // One frame per refresh from refresh 1 (the title's first retrace) to the closing word.
    EXPECT_EQ(r.first_refresh, 1);
    EXPECT_EQ(r.frames, 8842);
    EXPECT_EQ(r.audio_start, 0);
    // The music has played up to the end of the last frame's refresh, and no further.
    EXPECT_EQ(r.audio_end, (r.last_refresh + 1) * REFRESH_PERIOD);
    EXPECT_EQ(r.video, 0x0ebb8a96d097f639ull);
    // The audio ends with the last refresh shown and ramps to silence over its last 10 ms.
    EXPECT_EQ(r.audio, 0x5470a05a701d30ddull);
}

// Esc in the middle of the music: the run's sound ramps down over its last 10 ms instead of
// stopping on a step. Against the same music without the ramp (a run that goes on longer), no
// step between neighbouring samples in the last 20 ms is larger than the music's own step there
// plus what the ramp's slope adds, and the last sample is next to silence. Esc comes at a few
// refreshes, so the player's last tick ends after the last refresh in some runs and before it in
// others.
struct EscRun {
    std::vector<int16_t> audio;  // interleaved, from clock 0
    int64_t last_refresh = -1;
    int64_t esc_at = 0;
};

EscRun run_until_esc(int64_t esc_at) {
    EscRun run;
    run.esc_at = esc_at;
    RunObserver observer;
    observer.picture = [](const Frame16&, int64_t refresh, int, void* user) {
        static_cast<EscRun*>(user)->last_refresh = refresh;
    };
    observer.audio = [](int64_t start, const int16_t* samples, std::size_t frames, void* user) {
        auto& audio = static_cast<EscRun*>(user)->audio;
        EXPECT_EQ(static_cast<std::size_t>(start) * 2, audio.size());
        audio.insert(audio.end(), samples, samples + frames * 2);
    };
    observer.pump = [](void* user) {
        if (clock_now() / REFRESH_PERIOD >= static_cast<EscRun*>(user)->esc_at) machine_key(SCAN_ESC);
    };
    observer.user = &run;
    run_demo_offline(observer);
    return run;
}

TEST(WholeCapture, EndingOnEscTheSoundRampsToSilence) {
    const EscRun reference = run_until_esc(730);
    for (const int64_t esc_at : {700, 701, 703, 704}) {  // refreshes during the title's music
        SCOPED_TRACE(esc_at);
        const EscRun run = run_until_esc(esc_at);
        ASSERT_GE(run.last_refresh, esc_at);
        ASSERT_LT(run.last_refresh, esc_at + 5);
        const std::size_t frames = run.audio.size() / 2;
        ASSERT_EQ(static_cast<int64_t>(frames), (run.last_refresh + 1) * REFRESH_PERIOD);
        constexpr std::size_t WINDOW = PLAYER_RATE / 50;  // 20 ms
        // The same music, before the ramp.
        const auto differ = std::mismatch(run.audio.begin(), run.audio.end(), reference.audio.begin());
        ASSERT_GE(differ.first - run.audio.begin(), static_cast<std::ptrdiff_t>(run.audio.size() - 2 * WINDOW * 2))
            << (run.audio.end() - differ.first) / 2 << " frames before the end";
        const int ramp_slope = 32768 / static_cast<int>(PLAYER_FADE_FRAMES) + 1;
        int loudest = 0;
        for (int c = 0; c < 2; ++c) {
            auto at = [c](const EscRun& r, std::size_t f) { return static_cast<int>(r.audio[f * 2 + c]); };
            for (std::size_t f = frames - WINDOW; f < frames; ++f) {
                loudest = std::max(loudest, std::abs(at(reference, f)));
                const int step = std::abs((f + 1 < frames ? at(run, f + 1) : 0) - at(run, f));
                const int music_step = f + 1 < frames ? std::abs(at(reference, f + 1) - at(reference, f)) : 0;
                ASSERT_LE(step, music_step + ramp_slope) << "channel " << c << ", " << frames - f << " frames before the end";
            }
        }
        EXPECT_GT(loudest, 1000) << "the music is too quiet there to show a step";
    }
}

TEST(WholeCapture, EveryFrameAndSampleOfTheDemo) { check_whole_run(1); }

// The frames split into bands over every processor of the machine (at least two threads, so the
// bands really are shared) are the same bits.
TEST(WholeCapture, EveryFrameAndSampleOnAllRenderThreads) {
    check_whole_run(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, MAX_RENDER_THREADS));
}

}  // namespace
}  // namespace tesmarak
