// The whole demo as a capture sees it, reduced to hashes: every picture shown with its refresh,
// and every audio sample with the clock it starts at. Guards the renderers' exactness through
// speed-ups (a single changed bit in any frame changes the hash) and shows that a run is
// deterministic. The expected values are in whole_run_hashes.txt beside this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "parallel/parallel.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "player/player.h"
#include "support/run_hashes.h"

namespace tesmarak {
namespace {

using testing::RunHashes;

// The recorded figures, by name, from the file the web edition's test reads too.
std::map<std::string, std::string> expected_figures() {
    std::ifstream in(TESMARAK_SOURCE_DIR "/tests/capture/whole_run_hashes.txt");
    EXPECT_TRUE(in) << "tests/capture/whole_run_hashes.txt cannot be read";
    std::map<std::string, std::string> figures;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        figures[name] = value;
    }
    return figures;
}

// The whole run on `threads` render threads, checked against the recorded hashes.
void check_whole_run(int threads) {
    set_render_threads(threads);
    ASSERT_EQ(render_threads(), threads);
    RunHashes r;
    Host host;
    host.picture = [](const Frame16& picture, int64_t refresh, int, void* user) {
        static_cast<RunHashes*>(user)->add_picture(picture, refresh);
    };
    host.audio = [](int64_t start, const int16_t* samples, std::size_t frames, void* user) {
        static_cast<RunHashes*>(user)->add_audio(start, samples, frames);
    };
    host.user = &r;
    run_demo_with_host(host);
    set_render_threads(1);
    std::printf("frames %d, refreshes %lld to %lld, audio %lld frames from %lld, video %016llx, audio %016llx\n",
                r.frames, static_cast<long long>(r.first_refresh), static_cast<long long>(r.last_refresh),
                static_cast<long long>(r.audio_frames), static_cast<long long>(r.audio_start),
                static_cast<unsigned long long>(r.video.value), static_cast<unsigned long long>(r.audio.value));
    const std::map<std::string, std::string> expected = expected_figures();
    const auto figure = [&expected](const std::string& name) {
        const auto it = expected.find(name);
        EXPECT_NE(it, expected.end()) << "no figure " << name << " in whole_run_hashes.txt";
        return it == expected.end() ? std::string() : it->second;
    };
    const auto hex = [](uint64_t h) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
        return std::string(text);
    };
    EXPECT_FALSE(r.gaps) << "a refresh without its own frame, or audio with a gap or an overlap";
    // One frame per refresh from refresh 1 (the title's first retrace) to the closing word.
    EXPECT_EQ(std::to_string(r.first_refresh), figure("first_refresh"));
    EXPECT_EQ(std::to_string(r.frames), figure("frames"));
    EXPECT_EQ(std::to_string(r.audio_start), figure("audio_start"));
    // The music has played up to the end of the last frame's refresh, and no further.
    EXPECT_EQ(r.audio_frames, (r.last_refresh + 1) * REFRESH_PERIOD);
    EXPECT_EQ(hex(r.video.value), figure("video"));
    // The audio ends with the last refresh shown and ramps to silence over its last 10 ms.
    EXPECT_EQ(hex(r.audio.value), figure("audio"));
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
    Host host;
    host.picture = [](const Frame16&, int64_t refresh, int, void* user) {
        static_cast<EscRun*>(user)->last_refresh = refresh;
    };
    host.audio = [](int64_t start, const int16_t* samples, std::size_t frames, void* user) {
        auto& audio = static_cast<EscRun*>(user)->audio;
        EXPECT_EQ(static_cast<std::size_t>(start) * 2, audio.size());
        audio.insert(audio.end(), samples, samples + frames * 2);
    };
    host.pump = [](void* user) {
        if (clock_now() / REFRESH_PERIOD >= static_cast<EscRun*>(user)->esc_at) machine_key(SCAN_ESC);
    };
    host.user = &run;
    run_demo_with_host(host);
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

// The frames split into bands over as many render threads as the pool may run, one per processor
// the process may use (however taskset or a container narrows them), are the same bits.
TEST(WholeCapture, EveryFrameAndSampleOnAllRenderThreads) { check_whole_run(render_thread_limit()); }

}  // namespace
}  // namespace tesmarak
