// The player on small modules: the sync byte's timeline on the emulated clock, the magic check,
// sound and silence, the real-time timer thread, and starting and stopping again and again; and
// its scheduling around a scripted module engine whose ticks are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "music/module_writer.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "player/module_engine.h"
#include "player/player.h"

namespace tesmarak {
namespace {

constexpr uint32_t CARD_PORT = MUSIC_PORT_EXPLICIT | 0x240;  // a usable card
constexpr uint32_t NO_CARD_PORT = MUSIC_PORT_EXPLICIT | 0x300;
constexpr int64_t TICK = 960;      // frames of one tick at tempo 125
constexpr int64_t ROW = 2 * TICK;  // speed 2

ModuleSample tone() {
    ModuleSample s;
    s.data8.resize(256);
    for (int i = 0; i < 256; ++i) s.data8[i] = static_cast<int8_t>(std::lround(90 * std::sin(i * 2 * std::numbers::pi / 64)));
    s.voice_mode = VOICE_LOOP;
    s.loop_start = 0;
    s.loop_end = 256;
    return s;
}

// Three patterns of four rows at speed 2 (a row is 1,920 frames), restart at order 2:
//   0: row 1 S21; row 2 S05 on channel 3 and S09 on channel 7; row 3 break to row 2
//   1: rows 0 and 1 hold S40 and EF7 (skipped by the break); row 2 EFy with 0xC3 (3);
//      row 3 an effect number without function
//   2: row 2 S11
ModuleDescription sync_module() {
    ModuleDescription d;
    d.orders = {0, 1, 2};
    d.restart_position = 2;
    d.channels = 8;
    d.initial_speed = 2;
    d.initial_tempo = 125;
    d.delta_coded = true;
    ModulePattern p0, p1, p2;
    p0.rows.resize(4);
    p0.rows[0] = {{0, 49, 1, 0, 0, 0}};
    p0.rows[1] = {{2, 0, 0, 0, EFFECT_SYNC, 0x21}};
    p0.rows[2] = {{7, 0, 0, 0, EFFECT_SYNC, 9}, {3, 0, 0, 0, EFFECT_SYNC, 5}};
    p0.rows[3] = {{0, 0, 0, 0, EFFECT_PATTERN_BREAK, 0x02}};
    p1.rows.resize(4);
    p1.rows[0] = {{1, 0, 0, 0, EFFECT_SYNC, 0x40}};
    p1.rows[1] = {{1, 0, 0, 0, EFFECT_SYNC_EXTENDED, 7}};
    p1.rows[2] = {{4, 0, 0, 0, EFFECT_SYNC_EXTENDED, 0xC3}};
    p1.rows[3] = {{4, 0, 0, 0, 60, 0x55}, {5, 0, 0, 0, 18, 0x77}};
    p2.rows.resize(4);
    p2.rows[2] = {{6, 61, 1, 0, EFFECT_SYNC, 0x11}};
    d.patterns = {p0, p1, p2};
    ModuleInstrument in;
    in.samples = {tone()};
    d.instruments = {in};
    return d;
}

struct Capture {
    std::vector<int16_t> samples;
    static void sink(const int16_t* s, std::size_t frames, void* user) {
        auto& c = *static_cast<Capture*>(user);
        c.samples.insert(c.samples.end(), s, s + frames * PLAYER_CHANNELS);
    }
    int peak() const {
        int m = 0;
        for (int16_t v : samples) m = std::max(m, std::abs(static_cast<int>(v)));
        return m;
    }
};

// Loads and starts a module on the emulated clock.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_reset(ClockMode::VIRTUAL_TIME);
        player_set_output(PlayerOutput::VIRTUAL_CLOCK);
        player_set_audio_sink(nullptr, nullptr);
    }
    void TearDown() override {
        music_stop();
        player_set_audio_sink(nullptr, nullptr);
    }
    bool start(const ModuleDescription& d, uint32_t port = NO_CARD_PORT) {
        image = write_module_image(d);
        if (image.empty() || music_load(port, state.data(), 65536, image.data()) != 1) return false;
        music_start(0);
        return true;
    }
    // The value after each tick start up to `end`, as (time, value) at every change.
    std::vector<std::pair<int64_t, int>> changes(int64_t end) {
        std::vector<std::pair<int64_t, int>> out;
        int last = music_sync();
        out.push_back({clock_now(), last});
        for (int64_t t = clock_now() + TICK; t <= end; t += TICK) {
            clock_wait_until(t);
            const int v = music_sync();
            if (v != last) out.push_back({t, v});
            last = v;
        }
        return out;
    }
    std::vector<uint8_t> image;
    std::vector<uint8_t> state = std::vector<uint8_t>(16384, 0xA5);
};

TEST_F(PlayerTest, SyncByteFollowsTheRowsAsEachRowBegins) {
    ASSERT_TRUE(start(sync_module()));
    const std::vector<std::pair<int64_t, int>> expected = {
        {0, 0},           // nothing before the first sync command
        {ROW, 0x21},      // on the first tick of its row
        {2 * ROW, 9},     // channel 7 beats channel 3
        {4 * ROW, 3},     // the break lands on row 2 of pattern 1: S40 and EF7 are never played
        {8 * ROW, 0x11},  // order 2, row 2
    };
    EXPECT_EQ(expected, changes(12 * ROW));
}

TEST_F(PlayerTest, ValueChangesExactlyAtTheTickThatStartsTheRow) {
    ASSERT_TRUE(start(sync_module()));
    clock_wait_until(ROW - 1);
    EXPECT_EQ(0, music_sync());
    clock_wait_until(ROW);
    EXPECT_EQ(0x21, music_sync());
}

TEST_F(PlayerTest, ValueHoldsAcrossTheWrapUntilTheNextCommand) {
    // Order 2 ends with row 3 setting 0x12; the wrap goes back to its row 0 at 10 rows, and
    // rows 0 and 1 keep 0x12 until row 2 sets 0x11 again.
    ModuleDescription d = sync_module();
    d.patterns[2].rows[2] = {{6, 0, 0, 0, EFFECT_SYNC, 0x11}};
    d.patterns[2].rows[3] = {{6, 0, 0, 0, EFFECT_SYNC, 0x12}};
    ASSERT_TRUE(start(d));
    const std::vector<std::pair<int64_t, int>> expected = {
        {0, 0}, {ROW, 0x21}, {2 * ROW, 9}, {4 * ROW, 3}, {8 * ROW, 0x11}, {9 * ROW, 0x12},
        {12 * ROW, 0x11}, {13 * ROW, 0x12}, {16 * ROW, 0x11}};
    EXPECT_EQ(expected, changes(16 * ROW));
}

TEST_F(PlayerTest, StopFreezesTheByte) {
    ASSERT_TRUE(start(sync_module()));
    clock_wait_until(ROW);
    EXPECT_EQ(0x21, music_sync());
    music_stop();
    clock_wait_until(20 * ROW);
    EXPECT_EQ(0x21, music_sync());
    // A new start begins at 0 again.
    clock_reset(ClockMode::VIRTUAL_TIME);
    ASSERT_TRUE(start(sync_module()));
    EXPECT_EQ(0, music_sync());
}

TEST_F(PlayerTest, StartAtAnOrderPosition) {
    image = write_module_image(sync_module());
    ASSERT_EQ(1u, music_load(NO_CARD_PORT, state.data(), 65536, image.data()));
    music_start(2);
    const std::vector<std::pair<int64_t, int>> expected = {{0, 0}, {2 * ROW, 0x11}};
    EXPECT_EQ(expected, changes(4 * ROW));
}

TEST_F(PlayerTest, LoadWithoutTheMagicFailsAndTouchesNothing) {
    Capture capture;
    player_set_audio_sink(Capture::sink, &capture);
    std::vector<uint8_t> bad = write_module_image(sync_module());
    for (const char* magic : {"MXM ", "mxm", "XM\0\0", "MXMX"}) {
        std::memcpy(bad.data(), magic, 4);
        const std::vector<uint8_t> before = bad;
        const std::vector<uint8_t> state_before = state;
        EXPECT_EQ(0u, music_load(CARD_PORT, state.data(), 65536, bad.data())) << magic;
        EXPECT_EQ(before, bad) << magic;  // still delta-coded, flag set
        EXPECT_EQ(state_before, state);
        music_start(0);
        clock_wait_until(clock_now() + 4 * ROW);
        EXPECT_EQ(0, music_sync());
        EXPECT_TRUE(capture.samples.empty());
        music_stop();
    }
}

TEST_F(PlayerTest, LoadDecodesTheCopyOnce) {
    image = write_module_image(sync_module());
    ASSERT_TRUE(image[26] & MXM_FLAG_DELTA);
    ASSERT_EQ(1u, music_load(NO_CARD_PORT, state.data(), 65536, image.data()));
    EXPECT_EQ(0, image[26] & MXM_FLAG_DELTA);
    const std::vector<uint8_t> decoded = image;
    music_stop();
    ASSERT_EQ(1u, music_load(NO_CARD_PORT, state.data(), 65536, image.data()));
    EXPECT_EQ(decoded, image);
}

TEST_F(PlayerTest, WithoutAUsableCardTheMusicIsSilentWithTheSameTimeline) {
    Capture loud, quiet;
    player_set_audio_sink(Capture::sink, &loud);
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    EXPECT_TRUE(player_sound_enabled());
    const auto with_sound = changes(12 * ROW);
    music_stop();

    for (uint32_t port : {NO_CARD_PORT, MUSIC_PORT_EXPLICIT | 0u, MUSIC_PORT_EXPLICIT | 0x241u}) {
        clock_reset(ClockMode::VIRTUAL_TIME);
        quiet.samples.clear();
        player_set_audio_sink(Capture::sink, &quiet);
        ASSERT_TRUE(start(sync_module(), port));
        EXPECT_FALSE(player_sound_enabled());
        EXPECT_EQ(with_sound, changes(12 * ROW)) << port;
        EXPECT_EQ(loud.samples.size(), quiet.samples.size()) << port;
        EXPECT_EQ(0, quiet.peak()) << port;
        music_stop();
    }
    EXPECT_GT(loud.peak(), 1000);
    EXPECT_EQ(static_cast<std::size_t>(12 * ROW + TICK) * PLAYER_CHANNELS, loud.samples.size());
}

TEST_F(PlayerTest, TimerThreadKeepsTheSameTimelineInRealTime) {
    player_set_output(PlayerOutput::TIMER_THREAD);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(sync_module()));
    std::vector<int> seen = {music_sync()};
    std::chrono::steady_clock::duration until_last{};
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        const int v = music_sync();
        if (v != seen.back()) {
            seen.push_back(v);
            if (v == 0x11) {
                until_last = std::chrono::steady_clock::now() - t0;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ((std::vector<int>{0, 0x21, 9, 3, 0x11}), seen);
    // A tick is never played before its time: 0x11 comes 8 rows (320 ms) after the start.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(until_last).count(), 8 * ROW * 1000000 / 48000);
}

TEST_F(PlayerTest, StartingAndStoppingManyTimes) {
    image = write_module_image(sync_module());
    for (int i = 0; i < 40; ++i) {
        const PlayerOutput output = i % 2 ? PlayerOutput::TIMER_THREAD : PlayerOutput::VIRTUAL_CLOCK;
        player_set_output(output);
        std::vector<uint8_t> copy = image;
        ASSERT_EQ(1u, music_load(i % 3 ? CARD_PORT : NO_CARD_PORT, state.data(), 65536, copy.data()));
        music_start(0);
        clock_wait_until(clock_now() + ROW);
        if (output == PlayerOutput::VIRTUAL_CLOCK) {
            EXPECT_EQ(0x21, music_sync());
        }
        music_stop();
    }
}

// What the demo's side sees of the song at uneven steps of the clock, over more ticks than the
// queue of ticks rendered ahead holds: the sync byte, the positions and the audio.
struct Trace {
    std::vector<int> syncs;
    std::vector<std::pair<int, int>> positions;
    std::vector<int64_t> position_frames;
    std::vector<int16_t> samples;
};

TEST_F(PlayerTest, RenderingAheadGivesTheSameTicksAtTheSameMoments) {
    ModuleDescription d = sync_module();
    d.patterns[2].rows[3] = {{6, 0, 0, 0, EFFECT_SYNC, 0x12}};  // a change on every pass of order 2
    auto run = [&](bool ahead) {
        player_set_render_ahead(ahead);
        clock_reset(ClockMode::VIRTUAL_TIME);
        Capture capture;
        player_set_audio_sink(Capture::sink, &capture);
        Trace trace;
        EXPECT_TRUE(start(d, CARD_PORT));
        for (int64_t step = 1; clock_now() < 300 * TICK; step = step % 7 + 1) {
            clock_wait_until(clock_now() + step * TICK / 3 + (step == 4 ? 1 : 0));
            trace.syncs.push_back(music_sync());
            const PlayerPosition at = player_position();
            trace.positions.push_back({at.order, at.row});
            trace.position_frames.push_back(at.frame);
        }
        music_stop();
        player_set_audio_sink(nullptr, nullptr);
        trace.samples = std::move(capture.samples);
        return trace;
    };
    const Trace on_time = run(false);
    const Trace ahead = run(true);
    player_set_render_ahead(true);
    EXPECT_GT(std::count(on_time.syncs.begin(), on_time.syncs.end(), 0x12), 0);
    EXPECT_GT(on_time.samples.size(), static_cast<std::size_t>(300 * TICK * PLAYER_CHANNELS));
    EXPECT_EQ(on_time.syncs, ahead.syncs);
    EXPECT_EQ(on_time.positions, ahead.positions);
    EXPECT_EQ(on_time.position_frames, ahead.position_frames);
    EXPECT_EQ(on_time.samples, ahead.samples);
}

TEST_F(PlayerTest, StoppingWhileTheTicksAheadWaitEndsAtOnce) {
    // The queue fills while the clock stands still, so its thread waits for room when stopped;
    // after a stop the byte is frozen and a new start plays from the beginning again.
    image = write_module_image(sync_module());
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> copy = image;
        clock_reset(ClockMode::VIRTUAL_TIME);
        ASSERT_EQ(1u, music_load(CARD_PORT, state.data(), 65536, copy.data()));
        music_start(0);
        clock_wait_until(i % 2 ? 0 : 2 * ROW);
        EXPECT_EQ(i % 2 ? 0 : 9, music_sync());
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
        music_stop();
        clock_wait_until(40 * ROW);
        EXPECT_EQ(i % 2 ? 0 : 9, music_sync());
    }
}

TEST_F(PlayerTest, APreparedModuleIsTakenOnlyByALoadOfTheSameBytes) {
    // The timeline of each module loaded without preparing, then with one of the two prepared.
    ModuleDescription other = sync_module();
    other.patterns[0].rows[1] = {{2, 0, 0, 0, EFFECT_SYNC, 0x33}};
    auto timeline = [&](const ModuleDescription& d, const ModuleDescription* prepared) {
        clock_reset(ClockMode::VIRTUAL_TIME);
        Capture capture;
        player_set_audio_sink(Capture::sink, &capture);
        std::vector<uint8_t> prepared_image;
        if (prepared) {
            prepared_image = write_module_image(*prepared);
            music_prepare(prepared_image.data(), prepared_image.size());
        }
        EXPECT_TRUE(start(d, CARD_PORT));
        EXPECT_EQ(0, image[26] & MXM_FLAG_DELTA);  // the copy is decoded either way
        const double seconds = player_song_seconds();
        const auto seen = changes(12 * ROW);
        music_stop();
        player_set_audio_sink(nullptr, nullptr);
        return std::make_tuple(seen, capture.samples, seconds);
    };
    const ModuleDescription sync = sync_module();
    const auto plain = timeline(sync, nullptr);
    const auto plain_other = timeline(other, nullptr);
    ASSERT_NE(std::get<0>(plain), std::get<0>(plain_other));
    EXPECT_GT(std::get<2>(plain), 0);
    EXPECT_EQ(plain, timeline(sync, &sync));
    EXPECT_EQ(plain_other, timeline(other, &sync));  // not the prepared one
    EXPECT_EQ(plain, timeline(sync, &other));

    // A preparation that no load takes is dropped by a stop, a failed load or the next one.
    image = write_module_image(sync);
    music_prepare(image.data(), image.size());
    music_stop();
    music_prepare(image.data(), image.size());
    std::vector<uint8_t> bad = image;
    bad[0] = 'X';
    EXPECT_EQ(0u, music_load(CARD_PORT, state.data(), 65536, bad.data()));
    music_prepare(image.data(), image.size());
    music_prepare(image.data(), image.size());
}

TEST_F(PlayerTest, CardSettingFromTheEnvironment) {
    struct Case {
        std::vector<std::string> environment;
        bool sound;
    };
    const std::vector<Case> cases = {
        {MachineConfig::default_environment(), true},  // ULTRASND=240,3,3,5,5
        {{"COMSPEC=C:\\COMMAND.COM", "ULTRASND=220,1,1,11,11"}, true},
        {{"COMSPEC=C:\\COMMAND.COM"}, false},         // missing
        {{"ULTRASND="}, false},                          // empty
        {{"ULTRASND=ZZZ,3,3,5,5"}, false},
        {{"ULTRASND=240,3,3,5"}, false},
        {{"ULTRASND=240,3,3,5,5,1"}, false},
        {{"ULTRASND=990,3,3,5,5"}, false},
        {{"ULTRASND=240,3,3,5,5" + std::string(3000, '5')}, false},
        {{"ULTRASNDX=240,3,3,5,5"}, false},
    };
    std::vector<std::pair<int64_t, int>> reference;
    for (const Case& c : cases) {
        MachineConfig config;
        config.environment = c.environment;
        machine_reset(config);
        image = write_module_image(sync_module());
        ASSERT_EQ(1u, music_load(dos_psp_selector(), state.data(), 65536, image.data()));
        music_start(0);
        EXPECT_EQ(c.sound, player_sound_enabled()) << c.environment.back();
        const auto timeline = changes(10 * ROW);
        if (reference.empty()) reference = timeline;
        EXPECT_EQ(reference, timeline) << c.environment.back();
        music_stop();
    }
}

// A sound device that the test itself pulls, block by block.
struct FakeDevice {
    bool refuse = false;  // open fails
    bool lost = false;
    int opened = 0, closed = 0;
    PlayerAudioDevice device() {
        return {[](void* u) {
                    auto& f = *static_cast<FakeDevice*>(u);
                    f.opened += f.refuse ? 0 : 1;
                    return !f.refuse;
                },
                [](void* u) { ++static_cast<FakeDevice*>(u)->closed; },
                [](void* u) { return static_cast<FakeDevice*>(u)->lost; }, this};
    }
};

TEST_F(PlayerTest, AudioDevicePullsTheSongThatTheVirtualClockPlays) {
    constexpr std::size_t BLOCK = 480;  // a quarter of a row
    constexpr int BLOCKS = 12 * ROW / BLOCK;
    Capture reference;
    std::vector<int> reference_syncs;  // the sync byte after each block's time
    player_set_audio_sink(Capture::sink, &reference);
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    for (int b = 1; b <= BLOCKS; ++b) {
        clock_wait_until(static_cast<int64_t>(b * BLOCK) - 1);  // the last frame of block b - 1 has begun
        reference_syncs.push_back(music_sync());
    }
    music_stop();

    FakeDevice fake;
    player_set_audio_device(fake.device());
    player_set_output(PlayerOutput::AUDIO_DEVICE);
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    EXPECT_EQ(player_active_output(), PlayerOutput::AUDIO_DEVICE);
    EXPECT_EQ(fake.opened, 1);
    std::vector<int16_t> pulled(BLOCKS * BLOCK * PLAYER_CHANNELS);
    std::vector<int> syncs;
    for (int b = 0; b < BLOCKS; ++b) {
        player_pull_audio(&pulled[b * BLOCK * PLAYER_CHANNELS], BLOCK);
        syncs.push_back(music_sync());
    }
    EXPECT_EQ(syncs, reference_syncs);
    EXPECT_EQ(syncs.back(), 0x11);
    reference.samples.resize(pulled.size());
    EXPECT_TRUE(pulled == reference.samples) << "the device gets other samples than the virtual clock plays";
    music_stop();
    EXPECT_EQ(fake.closed, 1);
    // After the stop a pull gets silence and plays nothing.
    std::vector<int16_t> after(BLOCK * PLAYER_CHANNELS, 1);
    player_pull_audio(after.data(), BLOCK);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), static_cast<long>(after.size()));
    player_set_audio_device(PlayerAudioDevice{});
}

// A device that pulls on a thread of its own, as a sound card's callback does, and keeps all it
// got: music_stop ramps its output to silence before closing it, no step larger than the music's
// own plus the ramp's slope, the last samples silent.
struct PullingDevice {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::vector<int16_t> got;
    PlayerAudioDevice device() {
        return {[](void* u) {
                    auto& d = *static_cast<PullingDevice*>(u);
                    d.stop = false;
                    d.thread = std::thread([&d] {
                        std::vector<int16_t> block(256 * PLAYER_CHANNELS);
                        while (!d.stop) {
                            player_pull_audio(block.data(), 256);
                            d.got.insert(d.got.end(), block.begin(), block.end());
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                        }
                    });
                    return true;
                },
                [](void* u) {
                    auto& d = *static_cast<PullingDevice*>(u);
                    d.stop = true;
                    d.thread.join();
                },
                nullptr, this};
    }
};

TEST_F(PlayerTest, StoppingRampsTheDevicesOutputToSilence) {
    PullingDevice pulling;
    player_set_audio_device(pulling.device());
    player_set_output(PlayerOutput::AUDIO_DEVICE);
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    while (player_position().frame < PLAYER_RATE / 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    music_stop();
    player_set_audio_device(PlayerAudioDevice{});
    const std::vector<int16_t>& a = pulling.got;
    // The ramp ends where the silence begins for good.
    std::size_t end = a.size() / PLAYER_CHANNELS;
    while (end > 0 && a[(end - 1) * 2] == 0 && a[(end - 1) * 2 + 1] == 0) --end;
    ASSERT_GT(end, 3 * PLAYER_FADE_FRAMES);
    EXPECT_GE(a.size() / PLAYER_CHANNELS - end, 256u) << "no silence pulled after the ramp";
    constexpr std::size_t WINDOW = PLAYER_RATE / 50;  // 20 ms
    const int ramp_slope = 32768 / static_cast<int>(PLAYER_FADE_FRAMES) + 1;
    for (int c = 0; c < 2; ++c) {
        auto sample = [&](std::size_t f) { return static_cast<int>(a[f * 2 + c]); };
        int music_step = 0, loudest = 0;
        for (std::size_t f = end - 2 * WINDOW; f < end - WINDOW; ++f) {
            music_step = std::max(music_step, std::abs(sample(f + 1) - sample(f)));
            loudest = std::max(loudest, std::abs(sample(f)));
        }
        ASSERT_GT(loudest, 1000);
        for (std::size_t f = end - WINDOW; f < end; ++f) {
            ASSERT_LE(std::abs(sample(f + 1) - sample(f)), music_step + ramp_slope) << "channel " << c << ", frame " << f;
        }
    }
}

TEST_F(PlayerTest, WithoutADeviceTheTimerThreadKeepsTheTime) {
    FakeDevice fake;
    player_set_audio_device(fake.device());
    player_set_output(PlayerOutput::AUDIO_DEVICE);
    // Without a usable card the device is not even opened.
    ASSERT_TRUE(start(sync_module(), NO_CARD_PORT));
    EXPECT_EQ(player_active_output(), PlayerOutput::TIMER_THREAD);
    EXPECT_EQ(fake.opened, 0);
    music_stop();
    // A device that does not open.
    fake.refuse = true;
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    EXPECT_EQ(player_active_output(), PlayerOutput::TIMER_THREAD);
    music_stop();
    // A device lost while playing: the timer thread goes on from where the device stopped.
    fake.refuse = false;
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    std::vector<int16_t> block((ROW + 1) * PLAYER_CHANNELS);
    player_pull_audio(block.data(), ROW + 1);  // into row 1
    EXPECT_EQ(music_sync(), 0x21);
    fake.lost = true;
    EXPECT_EQ(music_sync(), 0x21);
    EXPECT_EQ(player_active_output(), PlayerOutput::TIMER_THREAD);
    EXPECT_EQ(fake.closed, 1);
    EXPECT_GE(player_position().frame, ROW);
    music_stop();
    player_set_audio_device(PlayerAudioDevice{});
}

// ---- The scheduling around the engine, with a scripted engine ----

// Tick n of the script lasts TICK_FRAMES[n % 7] frames (uneven, one of a single frame, so a
// schedule that assumed equal ticks or lost a tick's remainder shows) and plays, two ticks a row,
// the rows of SCRIPT_ROWS in turn, order n / 16; after SCRIPT_TICKS ticks the song ends. Left
// samples are n * 100 + frame % 100, right ones their negation, so a frame out of place shows.
constexpr std::size_t TICK_FRAMES[] = {700, 1, 1500, 333, 960, 64, 2000};
constexpr int SCRIPT_TICKS = 150;  // more than the queue of ticks rendered ahead holds
struct ScriptRow {
    int pattern, row;
    int sync;  // what the row of sync_module sets, or -1
};
constexpr ScriptRow SCRIPT_ROWS[] = {{0, 0, -1}, {0, 1, 0x21}, {1, 0, 0x40}, {0, 3, -1},
                                     {2, 2, 0x11}, {1, 2, 3},   {0, 2, 9},    {1, 3, -1}};

std::size_t script_frames(int n) { return n < SCRIPT_TICKS ? TICK_FRAMES[n % 7] : 0; }
const ScriptRow& script_row(int n) { return SCRIPT_ROWS[n / 2 % 8]; }
int16_t script_left(int n, std::size_t frame) { return static_cast<int16_t>(n * 100 + static_cast<int>(frame % 100)); }

class ScriptedEngine final : public ModuleEngine {
public:
    bool load(const uint8_t* image) override { return image != nullptr; }
    bool start(int rate, int order) override {
        EXPECT_EQ(rate, PLAYER_RATE);
        EXPECT_EQ(order, 0);
        started_ = true;
        return true;
    }
    EngineTick play_tick() override {
        EXPECT_TRUE(started_);
        const int n = std::min(next_++, SCRIPT_TICKS);
        const std::size_t frames = script_frames(n);
        audio_.resize(frames * PLAYER_CHANNELS);
        for (std::size_t f = 0; f < frames; ++f) {
            audio_[2 * f] = script_left(n, f);
            audio_[2 * f + 1] = static_cast<int16_t>(-audio_[2 * f]);
        }
        const ScriptRow& r = script_row(std::min(n, SCRIPT_TICKS - 1));
        return {audio_.data(), frames, n / 16, r.pattern, r.row, n % 2 == 0 && n < SCRIPT_TICKS};
    }
    double song_seconds() override { return 1.5; }
    void release() override { started_ = false; }

private:
    bool started_ = false;
    int next_ = 0;
    std::vector<int16_t> audio_;
};

// What the demo's side should see at `time` frames after music_start: the sync byte, the tick
// playing and the tick that set the byte's value.
struct ScriptState {
    int sync = 0;
    PlayerPosition position, sync_position;
    bool operator==(const ScriptState&) const = default;
};
bool operator==(const PlayerPosition& a, const PlayerPosition& b) {
    return a.order == b.order && a.row == b.row && a.frame == b.frame;
}
std::ostream& operator<<(std::ostream& out, const ScriptState& s) {
    return out << "sync " << s.sync << ", tick at " << s.position.frame << " (order " << s.position.order << " row "
               << s.position.row << "), set at " << s.sync_position.frame;
}

int64_t script_start(int n) {
    int64_t start = 0;
    for (int k = 0; k < n; ++k) start += static_cast<int64_t>(script_frames(k));
    return start;
}
const int64_t SCRIPT_END = script_start(SCRIPT_TICKS);

ScriptState script_state_at(int64_t time) {
    ScriptState s;
    int64_t start = 0;
    // The song's end is a tick too, of no frames, at the end of the last row.
    for (int n = 0; n <= SCRIPT_TICKS && start <= time; start += static_cast<int64_t>(script_frames(n)), ++n) {
        s.position = {n / 16, script_row(std::min(n, SCRIPT_TICKS - 1)).row, start};
        const int sync = n % 2 == 0 && n < SCRIPT_TICKS ? script_row(n).sync : -1;
        if (sync >= 0 && sync != s.sync) s.sync_position = s.position;
        if (sync >= 0) s.sync = sync;
    }
    return s;
}

ScriptState player_state() { return {music_sync(), player_position(), player_sync_position()}; }

// The whole song's audio, as the ticks follow each other.
std::vector<int16_t> script_audio() {
    std::vector<int16_t> audio;
    for (int n = 0; n < SCRIPT_TICKS; ++n) {
        for (std::size_t f = 0; f < script_frames(n); ++f) {
            audio.push_back(script_left(n, f));
            audio.push_back(static_cast<int16_t>(-script_left(n, f)));
        }
    }
    return audio;
}

// Puts the scripted engine in place for one test, and the build's own back after it.
struct ScriptedEngineInUse {
    ScriptedEngineInUse() {
        player_set_engine_maker([]() -> std::unique_ptr<ModuleEngine> { return std::make_unique<ScriptedEngine>(); });
    }
    ~ScriptedEngineInUse() {
        music_stop();
        player_set_engine_maker(nullptr);
        player_set_render_ahead(true);
        player_set_audio_device(PlayerAudioDevice{});
    }
};

TEST_F(PlayerTest, VirtualClockPlaysEachScriptedTickAtItsStart) {
    // On time, rendered ahead through the queue (which wraps twice), and from a module prepared
    // and started on the music thread.
    for (const auto& [ahead, prepared] : {std::pair{false, false}, {true, false}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << "ahead " << ahead << ", prepared " << prepared);
        ScriptedEngineInUse scripted;
        player_set_render_ahead(ahead);
        clock_reset(ClockMode::VIRTUAL_TIME);
        Capture capture;
        player_set_audio_sink(Capture::sink, &capture);
        image = write_module_image(sync_module());
        if (prepared) music_prepare(image.data(), image.size());
        ASSERT_EQ(1u, music_load(CARD_PORT, state.data(), 65536, image.data()));
        music_start(0);
        // Just before and at each tick's start, and past the end.
        for (int n = 1; n <= SCRIPT_TICKS; ++n) {
            for (const int64_t t : {script_start(n) - 1, script_start(n)}) {
                clock_wait_until(t);
                ASSERT_EQ(script_state_at(t), player_state()) << "at " << t << ", tick " << n;
            }
        }
        clock_wait_until(SCRIPT_END + 5000);
        EXPECT_EQ(script_state_at(SCRIPT_END).sync, music_sync());
        EXPECT_TRUE(capture.samples == script_audio()) << "the sink got " << capture.samples.size() / 2 << " frames";
    }
}

TEST_F(PlayerTest, DevicePullsTheScriptedTicksAcrossTheirEdges) {
    // Blocks that end inside ticks, take several whole ones, or run past the song's end.
    ScriptedEngineInUse scripted;
    FakeDevice fake;
    player_set_audio_device(fake.device());
    player_set_output(PlayerOutput::AUDIO_DEVICE);
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    constexpr int64_t BLOCK = 1111;
    std::vector<int16_t> pulled;
    for (int64_t pulled_frames = BLOCK; pulled_frames < SCRIPT_END + 3 * BLOCK; pulled_frames += BLOCK) {
        std::vector<int16_t> block(static_cast<std::size_t>(BLOCK) * PLAYER_CHANNELS, 1);
        player_pull_audio(block.data(), static_cast<std::size_t>(BLOCK));
        pulled.insert(pulled.end(), block.begin(), block.end());
        // The ticks begun so far are those whose first frame went out.
        ASSERT_EQ(script_state_at(pulled_frames - 1), player_state()) << "after " << pulled_frames;
    }
    std::vector<int16_t> expected = script_audio();
    expected.resize(pulled.size(), 0);  // silence after the end
    EXPECT_TRUE(pulled == expected);
}

}  // namespace
}  // namespace tesmarak

// ---- Handing over from the virtual clock to the device, and pausing ----

namespace tesmarak {
namespace {

TEST_F(PlayerTest, HandOverFromTheVirtualClockToTheDeviceAtAGivenFrame) {
    // Inside a tick, on a tick's first frame, inside the one-frame tick, and past the ticks the
    // queue renders ahead of the clock; with the queue and without.
    for (const bool ahead : {false, true}) {
        for (const int64_t at : {int64_t{5000}, script_start(9), script_start(1), script_start(40) + 17}) {
            SCOPED_TRACE(testing::Message() << "ahead " << ahead << ", at " << at);
            ScriptedEngineInUse scripted;
            player_set_render_ahead(ahead);
            clock_reset(ClockMode::VIRTUAL_TIME);
            player_set_output(PlayerOutput::VIRTUAL_CLOCK);
            Capture heard;  // what the sink got before the hand-over
            player_set_audio_sink(Capture::sink, &heard);
            ASSERT_TRUE(start(sync_module(), CARD_PORT));
            for (int64_t t = 800; t < at; t += 800) {  // a run's frames on the virtual clock
                clock_wait_until(t);
                music_sync();
            }
            clock_wait_until(at);
            FakeDevice fake;
            player_set_audio_device(fake.device());
            player_set_output(PlayerOutput::AUDIO_DEVICE);
            player_hand_over(at);
            EXPECT_EQ(player_active_output(), PlayerOutput::AUDIO_DEVICE);
            EXPECT_EQ(fake.opened, 1);
            ASSERT_EQ(script_state_at(at), player_state());
            // The sink heard the ticks begun by `at` and nothing after them.
            int begun = 0;
            while (begun < SCRIPT_TICKS && script_start(begun) <= at) ++begun;
            EXPECT_EQ(static_cast<int64_t>(heard.samples.size() / 2), script_start(begun));
            constexpr int64_t BLOCK = 777;
            std::vector<int16_t> pulled;
            for (int64_t end = at + BLOCK; end < SCRIPT_END + BLOCK; end += BLOCK) {
                std::vector<int16_t> block(static_cast<std::size_t>(BLOCK) * PLAYER_CHANNELS);
                player_pull_audio(block.data(), static_cast<std::size_t>(BLOCK));
                pulled.insert(pulled.end(), block.begin(), block.end());
                ASSERT_EQ(script_state_at(end - 1), player_state()) << "pulled up to " << end;
            }
            const std::vector<int16_t> song = script_audio();
            std::vector<int16_t> expected(song.begin() + at * 2, song.end());
            expected.resize(pulled.size(), 0);
            EXPECT_TRUE(pulled == expected) << "the device does not go on with the song's frame at " << at;
        }
    }
}

TEST_F(PlayerTest, PauseRampsDownHoldsTheSongAndResumesWhereItStopped) {
    ScriptedEngineInUse scripted;
    FakeDevice fake;
    player_set_audio_device(fake.device());
    player_set_output(PlayerOutput::AUDIO_DEVICE);
    ASSERT_TRUE(start(sync_module(), CARD_PORT));
    constexpr std::size_t BLOCK = 256;
    constexpr std::size_t F = PLAYER_FADE_FRAMES;
    auto pull = [](std::size_t frames) {
        std::vector<int16_t> block(frames * PLAYER_CHANNELS, 7);
        player_pull_audio(block.data(), frames);
        return block;
    };
    std::vector<int16_t> out = pull(20 * BLOCK);
    const std::size_t paused_at = out.size() / 2;
    player_pause(true);
    EXPECT_TRUE(player_paused());
    // The ramp down plays on for F frames; then silence, with the song's time and byte standing.
    for (int b = 0; b < 4; ++b) {
        const std::vector<int16_t> block = pull(BLOCK);
        out.insert(out.end(), block.begin(), block.end());
    }
    const ScriptState held = player_state();
    ASSERT_EQ(held, script_state_at(static_cast<int64_t>(paused_at + F) - 1));
    for (int b = 0; b < 10; ++b) {
        const std::vector<int16_t> block = pull(BLOCK);
        EXPECT_EQ(std::count(block.begin(), block.end(), 0), static_cast<long>(block.size()));
        EXPECT_EQ(held, player_state());
    }
    player_pause(false);
    const std::vector<int16_t> rest = pull(40 * BLOCK);
    // The song itself, with the ramp down from paused_at and the ramp up from paused_at + F.
    const std::vector<int16_t> song = script_audio();
    for (std::size_t f = 0; f < paused_at + 4 * BLOCK; ++f) {
        int expected = 0;
        if (f < paused_at) expected = song[f * 2];
        else if (f < paused_at + F) expected = song[f * 2] * static_cast<int>(paused_at + F - 1 - f) / static_cast<int>(F);
        ASSERT_EQ(out[f * 2], expected) << "frame " << f;
    }
    for (std::size_t i = 0; i < rest.size() / 2; ++i) {
        const std::size_t f = paused_at + F + i;
        const int expected = i < F ? song[f * 2] * static_cast<int>(i) / static_cast<int>(F) : song[f * 2];
        ASSERT_EQ(rest[i * 2], expected) << "frame " << i << " after resuming";
        ASSERT_EQ(rest[i * 2 + 1], i < F ? song[f * 2 + 1] * static_cast<int>(i) / static_cast<int>(F) : song[f * 2 + 1]);
    }
    // Pausing again in the middle of the ramp up goes down from where it had got to.
    player_pause(true);
    player_pause(false);
    player_pause(true);
    const std::vector<int16_t> down = pull(2 * F);
    EXPECT_EQ(std::count(down.begin() + static_cast<long>(F) * 2, down.end(), 0), static_cast<long>(F) * 2);
    player_pause(false);
}

}  // namespace
}  // namespace tesmarak
