#include "host/offline_run.h"

#include "driver/driver.h"
#include "driver/observer.h"
#include "pc/clock.h"
#include "player/player.h"

namespace tesmarak {
namespace {

struct OfflineRun {
    const RunObserver* observer;
    bool audio_started = false;
    int64_t audio_clock = 0;  // the clock at which the next audio begins
};

void frame_shown(int scene, void* user) {
    const RunObserver& o = *static_cast<OfflineRun*>(user)->observer;
    if (o.picture) o.picture(machine_shown_picture(), clock_now() / REFRESH_PERIOD, scene, o.user);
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
    run.observer->audio(run.audio_clock, samples, frames, run.observer->user);
    run.audio_clock += static_cast<int64_t>(frames);
}

void pump(void* user) {
    const RunObserver& o = *static_cast<OfflineRun*>(user)->observer;
    o.pump(o.user);
}

}  // namespace

void run_demo_offline(const RunObserver& observer) {
    OfflineRun run{&observer};
    MachineConfig config;
    config.clock = ClockMode::VIRTUAL_TIME;
    config.throttle = true;  // one frame per refresh: the virtual clock moves only on waits
    config.environment = observer.environment;
    if (observer.pump) {
        config.host.pump = pump;
        config.host.user = &run;
    }
    machine_reset(config);
    set_demo_observer(DemoObserver{nullptr, frame_shown, sync_read, &run});
    player_set_output(PlayerOutput::VIRTUAL_CLOCK);
    player_set_audio_sink(observer.audio ? audio : nullptr, &run);
    run_demo();
    player_set_audio_sink(nullptr, nullptr);
    set_demo_observer(DemoObserver{});
}

}  // namespace tesmarak
