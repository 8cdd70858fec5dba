// The player on a live clock when the audio device fails to open or goes away while playing: the
// music goes on silently with the same timing, so the scenes still end on time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "music/embedded_module.h"
#include "pc/machine.h"
#include "host/sdl/sdl_audio.h"
#include "player/player.h"

namespace tesmarak {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t CARD = MUSIC_PORT_EXPLICIT | 0x240;

struct LivePlayer {
    std::vector<uint8_t> module;
    std::chrono::steady_clock::time_point start;
    LivePlayer() {
        MachineConfig config;
        config.clock = ClockMode::LIVE;
        machine_reset(config);
        module.assign(embedded_module_image(), embedded_module_image() + module_image_size());
        player_set_audio_device(sdl_audio_device());
        player_set_output(PlayerOutput::AUDIO_DEVICE);
        EXPECT_EQ(music_load(CARD, nullptr, 65536, module.data()), 1u);
        start = std::chrono::steady_clock::now();
        music_start(0);
    }
    ~LivePlayer() {
        music_stop();
        player_set_audio_device(PlayerAudioDevice{});
    }
    // How far the song is behind or ahead of the wall clock, in seconds.
    double drift() const {
        const double song = static_cast<double>(player_position().frame) / PLAYER_RATE;
        return song - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Calls music_sync as a frame loop would, for `time`.
    static void frames_for(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            music_sync();
            std::this_thread::sleep_for(16ms);
        }
    }
};

// Real-time runs: the song against the wall clock, with generous margins.
TEST(AudioLoss, DeviceThatFailsToOpenLeavesATimerThreadInRealTime) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    LivePlayer player;
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(player_active_output(), PlayerOutput::TIMER_THREAD);
    LivePlayer::frames_for(800ms);
    EXPECT_NEAR(player.drift(), 0.0, 0.1);
}

// SDL's disk driver writes into a pipe whose reader goes away after half a second of audio: the
// device is lost in the middle of the song.
TEST(AudioLoss, DeviceLostWhilePlayingHandsOverWithoutAJumpInRealTime) {
    signal(SIGPIPE, SIG_IGN);  // the write into the closed pipe fails instead of ending the test
    const std::filesystem::path fifo = std::filesystem::path(TESMARAK_BINARY_DIR) / "tests" / "hardening" / "audio.fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        std::vector<char> buffer(PLAYER_RATE * 4 / 2);  // half a second
        std::size_t got = 0;
        while (fd >= 0 && got < buffer.size()) {
            const ssize_t n = read(fd, buffer.data(), buffer.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (fd >= 0) close(fd);
    });
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
    {
        LivePlayer player;
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        EXPECT_EQ(player_active_output(), PlayerOutput::AUDIO_DEVICE);
        LivePlayer::frames_for(1500ms);
        EXPECT_EQ(player_active_output(), PlayerOutput::TIMER_THREAD);
        // The device's last buffers and the notice of the loss lag on a busy machine.
        EXPECT_NEAR(player.drift(), 0.0, 0.5);
        // The timer thread goes on from where the device stopped: the song moves on at the wall
        // clock's pace, neither jumping ahead nor starting again.
        const int64_t before = player_position().frame;
        const auto t0 = std::chrono::steady_clock::now();
        LivePlayer::frames_for(400ms);
        const double moved = static_cast<double>(player_position().frame - before) / PLAYER_RATE;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_NEAR(moved, elapsed, 0.2);
    }
    reader.join();
    std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace tesmarak
