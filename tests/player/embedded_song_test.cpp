// The embedded song on the emulated clock: the sync byte's timeline that the cue table implies,
// with and without sound, across the wrap; and the level of a rendered pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "music/module_image.h"
#include "pc/clock.h"
#include "player/player.h"
#include "support/cue_table.h"

namespace tesmarak {
namespace {

constexpr int64_t TICK = 960;  // frames of one tick at tempo 125
constexpr int ROWS = 64;
constexpr int ORDERS = 31;

int speed_at(int order) { return (order <= 3 || order >= 26) ? 6 : 3; }

// Frames from the start of order 0 to the first tick of (order, row).
int64_t cue_time(int order, int row) {
    int64_t t = 0;
    for (int o = 0; o < order; ++o) t += ROWS * speed_at(o) * TICK;
    return t + row * speed_at(order) * TICK;
}
const int64_t PASS = cue_time(ORDERS, 0);

using Cue = testing::SongCue;
const auto cue_table = testing::song_cue_table;

// The times the table gives, to a tenth of a second.
struct CueTime {
    int order, row;
    double seconds;
};
constexpr CueTime CUE_TIMES[] = {{1, 52, 13.9},  {3, 52, 29.3},  {4, 0, 30.7},   {4, 12, 31.4}, {6, 12, 39.1},
                                 {8, 12, 46.8},  {10, 0, 53.8},  {14, 0, 69.1},  {17, 60, 84.2}, {18, 0, 84.5},
                                 {21, 52, 99.1}, {22, 0, 99.8},  {26, 0, 115.2}, {30, 12, 147.4}};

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

// Plays the embedded song on the emulated clock and records every change of the sync byte.
std::vector<std::pair<int64_t, int>> play_embedded(uint32_t port, int64_t end, Capture* capture) {
    clock_reset(ClockMode::VIRTUAL_TIME);
    player_set_output(PlayerOutput::VIRTUAL_CLOCK);
    player_set_audio_sink(capture ? Capture::sink : nullptr, capture);
    std::vector<uint8_t> copy(embedded_module_image(), embedded_module_image() + module_image_size());
    std::vector<uint8_t> state(16384);
    std::vector<std::pair<int64_t, int>> changes;
    if (music_load(port, state.data(), 65536, copy.data()) != 1) return changes;
    music_start(0);
    int last = music_sync();
    changes.push_back({0, last});
    for (int64_t t = TICK; t <= end; t += TICK) {
        clock_wait_until(t);
        const int v = music_sync();
        if (v != last) changes.push_back({t, v});
        last = v;
    }
    music_stop();
    player_set_audio_sink(nullptr, nullptr);
    return changes;
}

TEST(EmbeddedSong, HasTheShapeTheTimelineNeeds) {
    ASSERT_GT(module_image_size(), MXM_HEADER_SIZE);
    const ModuleHeader h = read_module_header(embedded_module_image());
    EXPECT_EQ(static_cast<uint32_t>(ORDERS), h.song_length);
    EXPECT_EQ(0u, h.restart_position);
    EXPECT_EQ(125, h.initial_tempo);
    // The table's times, to a tenth of a second, agree with the song's speeds.
    for (const CueTime& c : CUE_TIMES)
        EXPECT_NEAR(c.seconds, static_cast<double>(cue_time(c.order, c.row)) / 48000.0, 0.05) << c.order << "/" << c.row;
    EXPECT_NEAR(153.6, static_cast<double>(PASS) / 48000.0, 1e-9);
}

TEST(EmbeddedSong, CuesComeAtTheirRowsAndHoldAcrossTheWrap) {
    // The byte timeline the cue table implies: a cue that repeats the value before it shows no change.
    std::vector<std::pair<int64_t, int>> expected = {{0, 0}};
    for (const Cue& c : cue_table())
        if (c.value != expected.back().second) expected.push_back({cue_time(c.position, c.row), c.value});
    // After the wrap to order 0, 7 holds until order 1 row 52 sets 1 again.
    expected.push_back({PASS + cue_time(1, 52), 1});
    const int64_t end = PASS + cue_time(2, 0);

    const auto with_sound = play_embedded(MUSIC_PORT_EXPLICIT | 0x240, end, nullptr);
    ASSERT_EQ(expected.size(), with_sound.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].second, with_sound[i].second) << "change " << i;
        EXPECT_LE(std::llabs(expected[i].first - with_sound[i].first), TICK) << "change " << i;
    }
    // Silent (no usable card) the timeline is the same to the tick.
    EXPECT_EQ(with_sound, play_embedded(MUSIC_PORT_EXPLICIT | 0x300, end, nullptr));
}

TEST(EmbeddedSong, ARenderedPassIsNeitherSilentNorClipped) {
    Capture c;
    play_embedded(MUSIC_PORT_EXPLICIT | 0x240, PASS - TICK, &c);
    ASSERT_EQ(PASS, c.frames);
    const double rms = std::sqrt(c.sum_squares / static_cast<double>(c.frames * PLAYER_CHANNELS));
    EXPECT_GT(rms, 500.0);
    EXPECT_GT(c.peak, 4000);
    EXPECT_LT(c.peak, 32767);  // the mixer clamps at full scale, so a clipped sample reads 32767 or -32768
}

}  // namespace
}  // namespace tesmarak
