#include "host/offline_run.h"

#include <algorithm>
#include <memory>

#include "driver/driver.h"
#include "driver/observer.h"
#include "pc/clock.h"
#include "player/player.h"

namespace tesmarak {
namespace {

struct OfflineRun {
    const RunObserver* observer = nullptr;
    bool audio_started = false;
    int64_t audio_clock = 0;        // the clock at which the audio held back begins
    std::vector<int16_t> held;      // audio not yet handed on, interleaved
    int64_t last_refresh = -1;      // the last refresh that showed a frame
    std::unique_ptr<Frame16> converted = std::make_unique<Frame16>();  // a picture not stored as one
};

// The run's sound ends within the last refresh shown (no earlier than its start: the player has
// played every tick begun by then), and its last PLAYER_FADE_FRAMES ramp down: audio before that
// can go on at once.
void hand_on_until(OfflineRun& run, int64_t end) {
    const int64_t n = std::min<int64_t>(end - run.audio_clock, static_cast<int64_t>(run.held.size() / PLAYER_CHANNELS));
    if (n <= 0) return;
    run.observer->audio(run.audio_clock, run.held.data(), static_cast<std::size_t>(n), run.observer->user);
    run.held.erase(run.held.begin(), run.held.begin() + static_cast<std::ptrdiff_t>(n * PLAYER_CHANNELS));
    run.audio_clock += n;
}

int64_t safe_end(const OfflineRun& run) {
    return run.last_refresh * REFRESH_PERIOD - static_cast<int64_t>(PLAYER_FADE_FRAMES);
}

// The music stopped: its sound ramps to silence over its last PLAYER_FADE_FRAMES (each frame
// scaled by the frames of the ramp left after it, the last one to 0), so the run never ends on a
// step. The ramp ends with the end of the last refresh shown, or earlier where the player's last
// tick ended before it, and silence fills the rest of that refresh. Audio past its end is not
// heard.
void finish_audio(OfflineRun& run) {
    if (!run.observer->audio || !run.audio_started || run.last_refresh < 0) return;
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
    OfflineRun& run = *static_cast<OfflineRun*>(user);
    const RunObserver& o = *run.observer;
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
    const RunObserver& o = *static_cast<OfflineRun*>(user)->observer;
    if (o.sync_read) o.sync_read(clock_now() / REFRESH_PERIOD, scene, value, o.user);
}

// The player's ticks follow each other without gaps from music_start on, and the first arrives
// inside music_start, at the clock at which the music starts.
void audio(const int16_t* samples, std::size_t frames, void* user) {
    OfflineRun& run = *static_cast<OfflineRun*>(user);
    if (!run.audio_started) {
        run.audio_started = true;
        run.audio_clock = clock_now();
    }
    run.held.insert(run.held.end(), samples, samples + frames * PLAYER_CHANNELS);
    hand_on_until(run, safe_end(run));
}

void pump(void* user) {
    const RunObserver& o = *static_cast<OfflineRun*>(user)->observer;
    o.pump(o.user);
}

}  // namespace

void run_demo_offline(const RunObserver& observer) {
    OfflineRun run;
    run.observer = &observer;
    MachineConfig config;
    config.clock = ClockMode::VIRTUAL_TIME;
    config.throttle = true;  // one frame per refresh: the virtual clock moves only on waits
    config.environment = observer.environment;
    config.keep_shown_picture = false;  // each picture goes to the observer at once
    if (observer.pump) {
        config.host.pump = pump;
        config.host.user = &run;
    }
    machine_reset(config);
    set_demo_observer(DemoObserver{nullptr, frame_shown, sync_read, &run});
    player_set_output(PlayerOutput::VIRTUAL_CLOCK);
    player_set_audio_sink(observer.audio ? audio : nullptr, &run);
    run_demo();
    finish_audio(run);
    player_set_audio_sink(nullptr, nullptr);
    set_demo_observer(DemoObserver{});
}

}  // namespace tesmarak
