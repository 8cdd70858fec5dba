// The embedded song on the emulated clock: the image the program carries holds the cues and the
// speeds the scenes are timed by; the player reports every row, and every change of the sync
// byte, at the tick the image's own speed commands put it, with and without sound and across
// the wrap; and a rendered pass is neither silent nor clipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "music/embedded_module.h"
#include "music/module_reader.h"
#include "pc/clock.h"
#include "player/player.h"
#include "support/cue_table.h"
#include "support/song_timing.h"
#include "support/song_walk.h"

namespace tesmarak {
namespace {

using testing::SongWalk;

// Audio frames of one tick at the song's tempo: 2.5 s / 125 at 48 kHz.
constexpr int64_t TICK = PLAYER_RATE * 5 / (2 * testing::SONG_TEMPO);
static_assert(PLAYER_RATE * 5 % (2 * testing::SONG_TEMPO) == 0, "a tick is a whole number of frames");

const SongWalk& embedded_walk() {
    static const SongWalk walk = testing::walk_song(read_module_image(embedded_module_image()));
    return walk;
}

// The row (position, row) whose ticks include tick `tick` of a pass, by the walk.
const SongWalk::Row& row_at(const SongWalk& walk, int64_t tick) {
    const auto after = std::upper_bound(walk.rows.begin(), walk.rows.end(), tick,
                                        [](int64_t t, const SongWalk::Row& r) { return t < r.tick; });
    return *(after - 1);
}

struct Capture {
    double sum_squares = 0;
    int peak = 0;
    int64_t frames = 0;
    static void sink(const int16_t* s, std::size_t frames, void* user) {
        auto& c = *static_cast<Capture*>(user);
        for (std::size_t i = 0; i < frames * PLAYER_CHANNELS; ++i) {
            c.peak = std::max(c.peak, std::abs(static_cast<int>(s[i])));
            c.sum_squares += static_cast<double>(s[i]) * s[i];
        }
        c.frames += static_cast<int64_t>(frames);
    }
};

// What the player said at the start of one tick.
struct Sample {
    int64_t frame;  // of the emulated clock, from music_start
    PlayerPosition position, sync_position;
    int sync;
    bool operator==(const Sample& o) const {
        return frame == o.frame && sync == o.sync && position.order == o.position.order &&
               position.row == o.position.row && position.frame == o.position.frame &&
               sync_position.order == o.sync_position.order && sync_position.row == o.sync_position.row &&
               sync_position.frame == o.sync_position.frame;
    }
};

// Plays the embedded song on the emulated clock, one sample at the start of every tick up to
// frame `end`.
std::vector<Sample> play_embedded(uint32_t port, int64_t end, Capture* capture) {
    clock_reset(ClockMode::VIRTUAL_TIME);
    player_set_output(PlayerOutput::VIRTUAL_CLOCK);
    player_set_audio_sink(capture ? Capture::sink : nullptr, capture);
    std::vector<uint8_t> copy(embedded_module_image(), embedded_module_image() + module_image_size());
    std::vector<uint8_t> state(16384);
    std::vector<Sample> samples;
    if (music_load(port, state.data(), 65536, copy.data()) != 1) return samples;
    music_start(0);
    const int64_t start = clock_now();
    for (int64_t t = 0; t <= end; t += TICK) {
        clock_wait_until(start + t);
        const int sync = music_sync();
        samples.push_back({t, player_position(), player_sync_position(), sync});
    }
    music_stop();
    player_set_audio_sink(nullptr, nullptr);
    return samples;
}

TEST(EmbeddedSong, HoldsTheCuesAndSpeedsTheScenesAreTimedBy) {
    ASSERT_GT(module_image_size(), MXM_HEADER_SIZE);
    const ModuleHeader h = read_module_header(embedded_module_image());
    EXPECT_EQ(static_cast<uint32_t>(testing::SONG_POSITIONS), h.song_length);
    EXPECT_EQ(0u, h.restart_position);
    const SongWalk& walk = embedded_walk();
    ASSERT_FALSE(walk.jumps);
    EXPECT_EQ(std::set<int>{testing::SONG_TEMPO}, walk.tempos);
    ASSERT_EQ(static_cast<std::size_t>(testing::SONG_POSITIONS * testing::SONG_ROWS), walk.rows.size());
    for (const SongWalk::Row& r : walk.rows) {
        ASSERT_EQ(testing::song_speed(r.position), r.speed) << r.position << "/" << r.row;
        ASSERT_EQ(testing::song_ticks(r.position, r.row), r.tick) << r.position << "/" << r.row;
    }
    EXPECT_EQ(testing::song_cue_table(), walk.cues);
    EXPECT_NEAR(153.6, static_cast<double>(walk.pass_ticks) * testing::SONG_TICK_SECONDS, 1e-9);
}

// Every tick of a pass and of the next two positions after the wrap: the player's position is
// the row the image's speed commands give for that tick, and starts where the tick starts.
TEST(EmbeddedSong, PlayerReportsEveryRowAtTheTickTheSpeedCommandsGive) {
    const SongWalk& walk = embedded_walk();
    ASSERT_FALSE(walk.jumps);
    ASSERT_EQ(std::set<int>{testing::SONG_TEMPO}, walk.tempos);
    const int64_t pass = walk.pass_ticks * TICK;
    const auto samples = play_embedded(MUSIC_PORT_EXPLICIT | 0x240, pass + testing::song_ticks(2, 0) * TICK, nullptr);
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(static_cast<double>(pass) / PLAYER_RATE, player_song_seconds(), 0.001);
    for (const Sample& s : samples) {
        const SongWalk::Row& r = row_at(walk, s.frame / TICK % walk.pass_ticks);
        ASSERT_EQ(r.position, s.position.order) << "frame " << s.frame;
        ASSERT_EQ(r.row, s.position.row) << "frame " << s.frame;
        ASSERT_EQ(s.frame, s.position.frame);
    }
}

// Each change of the sync byte shows at the first tick of the row of its command, and the player
// names that row; a command that repeats the value before it changes nothing; after the wrap to
// position 0 the 7 holds until position 1 row 52 sets 1 again. The table's rounded times agree.
TEST(EmbeddedSong, CuesComeAtTheirRowsAndHoldAcrossTheWrap) {
    const SongWalk& walk = embedded_walk();
    ASSERT_FALSE(walk.jumps);
    const int64_t pass = walk.pass_ticks * TICK;
    auto first_tick = [&](int position, int row) {
        const auto r = std::find_if(walk.rows.begin(), walk.rows.end(),
                                    [&](const SongWalk::Row& w) { return w.position == position && w.row == row; });
        return r->tick * TICK;
    };
    struct Change {
        int64_t frame;
        int position, row, value;
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> expected;
    int value = 0;
    for (int p = 0; p < 2; ++p)
        for (const testing::SongCue& c : walk.cues) {
            const int64_t frame = p * pass + first_tick(c.position, c.row);
            if (c.value != value && frame <= pass + first_tick(2, 0)) expected.push_back({frame, c.position, c.row, c.value});
            value = c.value;
        }
    ASSERT_EQ(1, expected.back().value);  // the 1 of position 1 row 52 on the second pass

    const auto with_sound = play_embedded(MUSIC_PORT_EXPLICIT | 0x240, pass + first_tick(2, 0), nullptr);
    ASSERT_FALSE(with_sound.empty());
    std::vector<Change> changes;
    int last = 0;
    for (const Sample& s : with_sound) {
        if (s.sync == last) continue;
        changes.push_back({s.frame, s.sync_position.order, s.sync_position.row, s.sync});
        EXPECT_EQ(s.frame, s.sync_position.frame) << "value " << s.sync;
        last = s.sync;
    }
    EXPECT_EQ(expected, changes);
    for (const testing::SongCueTime& t : testing::SONG_CUE_TIMES) {
        const auto c = std::find_if(changes.begin(), changes.end(),
                                    [&](const Change& x) { return x.position == t.position && x.row == t.row; });
        ASSERT_NE(changes.end(), c) << t.position << "/" << t.row;
        EXPECT_NEAR(t.seconds, static_cast<double>(c->frame) / PLAYER_RATE, 0.05) << t.position << "/" << t.row;
    }
    // Silent (no usable card) the player says the same at every tick.
    EXPECT_TRUE(with_sound == play_embedded(MUSIC_PORT_EXPLICIT | 0x300, pass + first_tick(2, 0), nullptr));
}

TEST(EmbeddedSong, ARenderedPassIsNeitherSilentNorClipped) {
    const int64_t pass = embedded_walk().pass_ticks * TICK;
    Capture c;
    play_embedded(MUSIC_PORT_EXPLICIT | 0x240, pass - TICK, &c);
    ASSERT_EQ(pass, c.frames);
    const double rms = std::sqrt(c.sum_squares / static_cast<double>(c.frames * PLAYER_CHANNELS));
    EXPECT_GT(rms, 500.0);
    EXPECT_GT(c.peak, 4000);
    EXPECT_LT(c.peak, 32767);  // the mixer clamps at full scale, so a clipped sample reads 32767 or -32768
}

}  // namespace
}  // namespace tesmarak
