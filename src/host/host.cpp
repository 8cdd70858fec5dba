// One run of the demo for a host: the record connected to the machine, the driver and the player,
// and on the virtual clock the audio held back until the pictures it goes with are shown.
#include "host/host.h"

#include <algorithm>
#include <memory>

#include "driver/driver.h"
#include "driver/observer.h"
#include "pc/clock.h"
#include "player/player.h"

namespace tesmarak {
namespace {

// A run in progress: the host, and on the virtual clock the audio it has not been handed yet.
struct HostRun {
    const Host* host = nullptr;
    bool audio_started = false;
    int64_t audio_clock = 0;        // the clock at which the audio held back begins
    std::vector<int16_t> held;      // audio not yet handed on, interleaved
    int64_t last_refresh = -1;      // the last refresh that showed a frame
    std::unique_ptr<Frame16> converted = std::make_unique<Frame16>();  // a picture not stored as one
};

// The run's sound ends within the last refresh shown (no earlier than its start: the player has
// played every tick begun by then), and its last PLAYER_FADE_FRAMES ramp down: audio before that
// can go on at once.
void hand_on_until(HostRun& run, int64_t end) {
    const int64_t n = std::min<int64_t>(end - run.audio_clock, static_cast<int64_t>(run.held.size() / PLAYER_CHANNELS));
    if (n <= 0) return;
    run.host->audio(run.audio_clock, run.held.data(), static_cast<std::size_t>(n), run.host->user);
    run.held.erase(run.held.begin(), run.held.begin() + static_cast<std::ptrdiff_t>(n * PLAYER_CHANNELS));
    run.audio_clock += n;
}

int64_t safe_end(const HostRun& run) {
    return run.last_refresh * REFRESH_PERIOD - static_cast<int64_t>(PLAYER_FADE_FRAMES);
}

// The music stopped: its sound ramps to silence over its last PLAYER_FADE_FRAMES (each frame
// scaled by the frames of the ramp left after it, the last one to 0), so the run never ends on a
// step. The ramp ends with the end of the last refresh shown, or earlier where the player's last
// tick ended before it, and silence fills the rest of that refresh. Audio past its end is not
// heard.
void finish_audio(HostRun& run) {
    if (!run.host->audio || !run.audio_started || run.last_refresh < 0) return;
    const int64_t end = (run.last_refresh + 1) * REFRESH_PERIOD;
    const int64_t have = run.audio_clock + static_cast<int64_t>(run.held.size() / PLAYER_CHANNELS);
    const int64_t sound_end = std::min(end, have);
    const int64_t fade_start = std::max(run.audio_clock, sound_end - static_cast<int64_t>(PLAYER_FADE_FRAMES));
    for (int64_t t = fade_start; t < sound_end; ++t) {
        const int left = static_cast<int>(sound_end - 1 - t);
        for (int c = 0; c < PLAYER_CHANNELS; ++c) {
            int16_t& sample = run.held[static_cast<std::size_t>(t - run.audio_clock) * PLAYER_CHANNELS + static_cast<std::size_t>(c)];
            sample = static_cast<int16_t>(sample * left / static_cast<int>(PLAYER_FADE_FRAMES));
        }
    }
    if (have < end) run.held.resize(run.held.size() + static_cast<std::size_t>(end - have) * PLAYER_CHANNELS, 0);
    hand_on_until(run, end);
    run.held.clear();
}

void frame_shown(int scene, void* user) {
    HostRun& run = *static_cast<HostRun*>(user);
    const Host& o = *run.host;
    run.last_refresh = clock_now() / REFRESH_PERIOD;
    if (o.picture) {
        // The display memory itself where it holds a Frame16: the machine keeps no copy.
        const Frame16* picture = machine_display_view();
        if (picture == nullptr) {
            machine_visible_picture(*run.converted);
            picture = run.converted.get();
        }
        o.picture(*picture, run.last_refresh, scene, o.user);
    }
    if (o.audio && run.audio_started) hand_on_until(run, safe_end(run));
}

void sync_read(int scene, uint8_t value, void* user) {
    const Host& o = *static_cast<HostRun*>(user)->host;
    if (o.sync_read) o.sync_read(clock_now() / REFRESH_PERIOD, scene, value, o.user);
}

// The player's ticks follow each other without gaps from music_start on, and the first arrives
// inside music_start, at the clock at which the music starts.
void audio(const int16_t* samples, std::size_t frames, void* user) {
    HostRun& run = *static_cast<HostRun*>(user);
    if (!run.audio_started) {
        run.audio_started = true;
        run.audio_clock = clock_now();
    }
    run.held.insert(run.held.end(), samples, samples + frames * PLAYER_CHANNELS);
    hand_on_until(run, safe_end(run));
}

void pump(void* user) {
    const Host& o = *static_cast<HostRun*>(user)->host;
    o.pump(o.user);
}

}  // namespace

void run_demo_with_host(const Host& host) {
    HostRun run;
    run.host = &host;
    const bool live = host.clock == ClockMode::LIVE;
    MachineConfig config;
    config.clock = host.clock;
    // On the virtual clock one frame per refresh: the clock moves only on waits.
    config.throttle = live ? host.throttle : true;
    config.environment = host.environment;
    config.keep_shown_picture = false;  // each picture goes to the host at once
    if (host.pump) {
        config.host.pump = pump;
        config.host.user = &run;
    }
    machine_reset(config);
    set_demo_observer(DemoObserver{nullptr, frame_shown, sync_read, &run});
    if (live) {
        player_set_audio_device(host.sound);
        player_set_output(host.sound.open ? PlayerOutput::AUDIO_DEVICE : PlayerOutput::TIMER_THREAD);
    } else {
        player_set_output(PlayerOutput::VIRTUAL_CLOCK);
        player_set_audio_sink(host.audio ? audio : nullptr, &run);
    }
    run_demo();
    if (!live) finish_audio(run);
    player_set_audio_sink(nullptr, nullptr);
    player_set_audio_device(PlayerAudioDevice{});
    set_demo_observer(DemoObserver{});
}

}  // namespace tesmarak
