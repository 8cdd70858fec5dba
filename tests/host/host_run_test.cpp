// The run of a host on the live clock, without a window: the host's sound device plays the music
// and is closed with it, each picture reaches the host with the refresh it is shown in, and the
// run leaves nothing of the host connected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/host.h"
#include "music/embedded_module.h"

namespace tesmarak {
namespace {

struct Seen {
    int opened = 0, closed = 0;
    std::vector<int64_t> refreshes;
    std::vector<int> scenes;
};

TEST(HostRun, LiveRunPlaysOnTheHostsSoundDeviceAndLetsGoOfIt) {
    Seen seen;
    Host host;
    host.clock = ClockMode::LIVE;
    host.picture = [](const Frame16&, int64_t refresh, int scene, void* user) {
        Seen& s = *static_cast<Seen*>(user);
        s.refreshes.push_back(refresh);
        s.scenes.push_back(scene);
        if (s.refreshes.size() == 5) machine_key(SCAN_ESC);
    };
    host.user = &seen;
    host.sound.open = [](void* user) {
        ++static_cast<Seen*>(user)->opened;
        return true;
    };
    host.sound.close = [](void* user) { ++static_cast<Seen*>(user)->closed; };
    host.sound.user = &seen;
    run_demo_with_host(host);
    EXPECT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.closed, 1);
    EXPECT_EQ(player_active_output(), PlayerOutput::AUDIO_DEVICE);
    ASSERT_GE(seen.refreshes.size(), 5u);
    for (std::size_t i = 1; i < seen.refreshes.size(); ++i) {
        EXPECT_GT(seen.refreshes[i], seen.refreshes[i - 1]) << "at most one frame a refresh";
    }
    EXPECT_EQ(seen.scenes, std::vector<int>(seen.scenes.size(), 1));

    // The device is the player's no more: the next music asking for one falls back to a timer.
    std::vector<uint8_t> module(embedded_module_image(), embedded_module_image() + module_image_size());
    player_set_output(PlayerOutput::AUDIO_DEVICE);
    ASSERT_EQ(music_load(MUSIC_PORT_EXPLICIT | 0x240, nullptr, 65536, module.data()), 1u);
    music_start(0);
    EXPECT_EQ(player_active_output(), PlayerOutput::TIMER_THREAD);
    music_stop();
    EXPECT_EQ(seen.opened, 1);
}

// A live run from a later moment: fast-forwarded unshown, then shown from that refresh on with the
// music handed to the host's device (opened only then, on its own pulling thread). Paused, the
// clock and the song stand and the device gets silence; resumed, the refreshes go on from where
// they stopped.
struct LiveSeek {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::atomic<int64_t> nonzero_while_held{0};
    std::atomic<bool> holding{false};
    std::vector<int64_t> refreshes;
    int pumps_paused = 0;
    int64_t held_frame = -1;
    bool song_stood = true;
};

TEST(HostRun, LiveRunFromAMomentHandsTheMusicOverAndPauses) {
    LiveSeek seek;
    Host host;
    host.clock = ClockMode::LIVE;
    host.start = DemoMoment{0, 150};
    host.user = &seek;
    host.picture = [](const Frame16&, int64_t refresh, int, void* user) {
        LiveSeek& s = *static_cast<LiveSeek*>(user);
        s.refreshes.push_back(refresh);
        if (s.refreshes.size() == 10) host_pause(true);
        if (s.refreshes.size() == 30) host_end_run();
    };
    host.pump = [](void* user) {
        LiveSeek& s = *static_cast<LiveSeek*>(user);
        if (!host_state().paused) return;
        if (++s.pumps_paused == 5) {  // 40 ms in: the ramp down is over
            s.held_frame = player_position().frame;
            s.holding = true;
        }
        if (s.pumps_paused > 5 && player_position().frame != s.held_frame) s.song_stood = false;
        if (s.pumps_paused == 40) {
            s.holding = false;
            host_pause(false);
        }
    };
    host.sound.open = [](void* user) {
        LiveSeek& s = *static_cast<LiveSeek*>(user);
        ++s.opened;
        s.stop = false;
        s.thread = std::thread([&s] {
            std::vector<int16_t> block(256 * PLAYER_CHANNELS);
            while (!s.stop) {
                player_pull_audio(block.data(), 256);
                if (s.holding) {
                    for (int16_t v : block) s.nonzero_while_held += v != 0;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(5300));  // about real time
            }
        });
        return true;
    };
    host.sound.close = [](void* user) {
        LiveSeek& s = *static_cast<LiveSeek*>(user);
        s.stop = true;
        s.thread.join();
    };
    host.sound.user = &seek;
    run_demo_with_host(host);
    EXPECT_EQ(seek.opened, 1);
    ASSERT_GE(seek.refreshes.size(), 30u);
    EXPECT_EQ(seek.refreshes.front(), 150) << "the first picture is not the moment's";
    for (std::size_t i = 1; i < seek.refreshes.size(); ++i) {
        EXPECT_GT(seek.refreshes[i], seek.refreshes[i - 1]);
        // Paused for 400 ms (24 refreshes) the clock stood: no gap of that size.
        EXPECT_LT(seek.refreshes[i] - seek.refreshes[i - 1], 10) << "after picture " << i;
    }
    EXPECT_EQ(seek.pumps_paused, 40);
    EXPECT_TRUE(seek.song_stood) << "the song moved on while paused";
    EXPECT_EQ(seek.nonzero_while_held, 0) << "the device played sound while paused";
}

}  // namespace
}  // namespace tesmarak
