#include "platform/offline_run.h"

#include "driver/driver.h"
#include "platform/clock.h"
#include "platform/player/music_player.h"

namespace tesmarak {
namespace {

struct OfflineRun {
    const RunObserver* observer;
    bool audio_started = false;
    int64_t audio_clock = 0;  // the clock at which the next audio begins
};

void frame_done(int frame, void* user) {
    const OfflineRun& run = *static_cast<OfflineRun*>(user);
    if (run.observer->picture) {
        run.observer->picture(machine_shown_picture(), clock_now() / REFRESH_PERIOD, frame, run.observer->user);
    }
}

// The player's ticks follow each other without gaps from music_start on, and the first arrives
// inside music_start, at the clock at which the music starts.
void audio(const int16_t* samples, std::size_t frames, void* user) {
    OfflineRun& run = *static_cast<OfflineRun*>(user);
    if (!run.audio_started) {
        run.audio_started = true;
        run.audio_clock = clock_now();
    }
    run.observer->audio(run.audio_clock, samples, frames, run.observer->user);
    run.audio_clock += static_cast<int64_t>(frames);
}

void pump(void* user) {
    const OfflineRun& run = *static_cast<OfflineRun*>(user);
    run.observer->pump(run.observer->user);
}

}  // namespace

void run_demo_offline(const RunObserver& observer) {
    OfflineRun run{&observer};
    MachineConfig config;
    config.clock = ClockMode::virtual_time;
    config.throttle = true;  // one frame per refresh: the virtual clock moves only on waits
    config.environment = observer.environment;
    config.on_frame_done = frame_done;
    config.on_frame_done_user = &run;
    if (observer.pump) {
        config.host.pump = pump;
        config.host.user = &run;
    }
    machine_reset(config);
    player_set_output(PlayerOutput::virtual_clock);
    player_set_audio_sink(observer.audio ? audio : nullptr, &run);
    run_demo();
    player_set_audio_sink(nullptr, nullptr);
}

}  // namespace tesmarak
