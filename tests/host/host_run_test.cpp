// The run of a host on the live clock, without a window: the host's sound device plays the music
// and is closed with it, each picture reaches the host with the refresh it is shown in, and the
// run leaves nothing of the host connected.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tesmarak
