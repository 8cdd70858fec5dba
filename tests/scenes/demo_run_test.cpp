// The whole demo on the virtual clock with the embedded song: the scenes follow each other on the
// song's cues, the last frame comes when the closing cue plays, and Esc in any scene ends the run
// with the full shutdown.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "player/music.h"
#include "support/scene_table.h"
#include "support/song_timing.h"

namespace tesmarak {
namespace {

struct FrameRecord {
    int64_t time;   // clock when the frame was on the display
    int scene;      // 1 to 7
    uint8_t sync;   // the sync byte the frame's end reads
};

struct DemoRecord {
    std::vector<FrameRecord> frames;
    int esc_scene = 0;       // press Esc in the third frame of this scene (0: never)
    int esc_frame = -1;      // index of the frame in which it was pressed
    int frames_in_scene = 0;
    int storm = 0;           // key presses (A down and up) just before Esc
    bool overran = false;    // still running long after the song's last cue: stopped with Esc
};

constexpr int64_t OVERRUN_TIME = 200 * CLOCK_RATE;

void record_frame(const Frame16&, int64_t, int scene, void* user) {
    DemoRecord& run = *static_cast<DemoRecord*>(user);
    // The hook runs when the frame is shown, before its end reads the sync byte; the virtual
    // clock does not move in between, so the byte read here is the one the scene will read.
    run.frames.push_back({clock_now(), scene, music_sync()});
    if (scene == run.esc_scene && ++run.frames_in_scene == 3) {
        for (int i = 0; i < run.storm; ++i) {
            machine_key(0x1E);
            machine_key(0x1E | SCAN_RELEASE);
        }
        machine_key(SCAN_ESC);
        if (run.storm > 0) machine_key(SCAN_ESC | SCAN_RELEASE);
        run.esc_frame = static_cast<int>(run.frames.size()) - 1;
    }
    if (!run.overran && clock_now() > OVERRUN_TIME) {
        run.overran = true;
        machine_key(SCAN_ESC);
    }
}

DemoRecord play_demo(int esc_scene, int storm = 0) {
    DemoRecord run;
    run.esc_scene = esc_scene;
    run.storm = storm;
    Host host;
    host.picture = record_frame;
    host.user = &run;
    run_demo_with_host(host);
    return run;
}

// The clock at a position of the embedded song (a tick is 20 ms).
int64_t song_time(int order, int row) { return testing::song_ticks(order, row) * CLOCK_RATE / 50; }

struct SceneSpan {
    int scene;
    size_t first, last;  // frame indices
};
std::vector<SceneSpan> spans_of(const std::vector<FrameRecord>& frames) {
    std::vector<SceneSpan> spans;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (spans.empty() || spans.back().scene != frames[i].scene) spans.push_back({frames[i].scene, i, i});
        spans.back().last = i;
    }
    return spans;
}

TEST(DemoRun, ScenesFollowTheSongFromTitleToClosingWord) {
    const DemoRecord run = play_demo(0);
    ASSERT_FALSE(run.overran);
    ASSERT_FALSE(run.frames.empty());
    const std::vector<SceneSpan> spans = spans_of(run.frames);
    ASSERT_EQ(spans.size(), static_cast<size_t>(testing::SCENE_COUNT));

    for (int k = 0; k < testing::SCENE_COUNT; ++k) {
        SCOPED_TRACE("scene " + std::to_string(k + 1));
        const SceneSpan& span = spans[static_cast<size_t>(k)];
        EXPECT_EQ(span.scene, k + 1);
        const uint8_t end_value = testing::scene_end_value(k + 1);
        for (size_t i = span.first; i < span.last; ++i) ASSERT_NE(run.frames[i].sync, end_value) << i;
        const FrameRecord& last = run.frames[span.last];
        EXPECT_EQ(last.sync, end_value);
        // The end value is read by the first frame shown after the song sets it.
        const testing::SongPlace cue = testing::SCENE_END_CUES[k];
        EXPECT_GE(last.time, song_time(cue.position, cue.row));
        EXPECT_LE(last.time, song_time(cue.position, cue.row) + REFRESH_PERIOD);
    }
    // The closing word's last frame at about 147.4 s into the song.
    EXPECT_NEAR(static_cast<double>(run.frames.back().time) / CLOCK_RATE, 147.36, 1.0 / 60);

    // Shut down: text mode again, the frame buffer mapping and the music memory given back.
    EXPECT_FALSE(machine_display().graphics);
    EXPECT_EQ(machine_display().mode, TEXT_MODE_3);
    EXPECT_EQ(machine_holdings().mappings, 0);
    EXPECT_EQ(machine_holdings().dos_blocks, 0);
    EXPECT_TRUE(machine_misuses().empty());
}

class DemoEsc : public ::testing::TestWithParam<int> {};

TEST_P(DemoEsc, EndsTheRunWithTheFullShutdown) {
    const int scene = GetParam();
    const DemoRecord run = play_demo(scene);
    ASSERT_FALSE(run.overran);
    ASSERT_GE(run.esc_frame, 0) << "scene " << scene << " never played three frames";
    // The frame in which Esc came is the last one.
    EXPECT_EQ(static_cast<int>(run.frames.size()) - 1, run.esc_frame);
    EXPECT_EQ(run.frames.back().scene, scene);
    EXPECT_FALSE(machine_display().graphics);
    EXPECT_EQ(machine_display().mode, TEXT_MODE_3);
    EXPECT_EQ(machine_holdings().mappings, 0);
    EXPECT_EQ(machine_holdings().dos_blocks, 0);
    EXPECT_TRUE(machine_misuses().empty());
}

INSTANTIATE_TEST_SUITE_P(EachScene, DemoEsc, ::testing::Range(1, testing::SCENE_COUNT + 1),
                         [](const ::testing::TestParamInfo<int>& param) { return "scene" + std::to_string(param.param); });

// A storm of 3,000 key presses just before Esc: the keyboard keeps only the latest codes, so Esc
// still ends the run within a frame or two (the object scene reads the port itself too).
class DemoEscAfterKeyStorm : public ::testing::TestWithParam<int> {};

TEST_P(DemoEscAfterKeyStorm, EndsTheRunWithinTwoFrames) {
    const DemoRecord run = play_demo(GetParam(), 3000);
    ASSERT_FALSE(run.overran);
    ASSERT_GE(run.esc_frame, 0);
    EXPECT_LE(static_cast<int>(run.frames.size()) - 1 - run.esc_frame, 2);
    EXPECT_EQ(run.frames.back().scene, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenes, DemoEscAfterKeyStorm, ::testing::Values(2, 6),
                         [](const ::testing::TestParamInfo<int>& param) { return "scene" + std::to_string(param.param); });

}  // namespace
}  // namespace tesmarak
