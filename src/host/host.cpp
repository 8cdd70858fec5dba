// One run of the demo for a host: the record connected to the machine, the driver and the player,
// and on the virtual clock the audio held back until the pictures it goes with are shown. A seek
// starts the demo again and runs it unshown on the virtual clock up to its moment; a pause holds
// the host's pump, and with it the demo, while the clock and the sound stand.
#include "host/host.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "driver/driver.h"
#include "driver/observer.h"
#include "pc/clock.h"
#include "player/music.h"
#include "player/player.h"

namespace tesmarak {
namespace {

// While seeking, the host's events are pumped this often: more often would slow the run down.
constexpr auto SEEK_PUMP_INTERVAL = std::chrono::milliseconds(40);
// While paused, how long the pump sleeps between rounds of the host's events.
constexpr auto PAUSE_PUMP_INTERVAL = std::chrono::milliseconds(10);

// A run in progress: the host, and on the virtual clock the audio it has not been handed yet.
struct HostRun {
    const Host* host = nullptr;
    DemoMoment start;
    bool live = false;
    bool fast_forward = false;      // unshown and unheard until `start`
    bool ended = false;             // the host's end was reached
    std::optional<DemoMoment> seek_to;  // the next run's start
    HostState state;
    std::chrono::steady_clock::time_point last_pump;
    bool audio_started = false;
    int64_t audio_clock = 0;        // the clock at which the audio held back begins
    int64_t unheard_until = 0;      // audio before this clock is dropped (a fast-forward's)
    std::vector<int16_t> held;      // audio not yet handed on, interleaved
    int64_t last_refresh = -1;      // the last refresh that showed a frame
    std::unique_ptr<Frame16> converted = std::make_unique<Frame16>();  // a picture not stored as one
};

HostRun* current = nullptr;  // the run in progress, for the controls
HostState between_runs;      // what host_state reports while a seek starts the demo again

bool at_beginning(const DemoMoment& m) { return m.scene <= 1 && m.refresh <= 0; }

bool reached(const DemoMoment& m, int scene, int64_t refresh) {
    return m.scene > 0 ? scene >= m.scene : refresh >= m.refresh;
}

bool has_end(const DemoMoment& m) { return m.scene > 0 || m.refresh > 0; }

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

// Audio before `end` that is never to be heard (a fast-forward's).
void drop_until(HostRun& run, int64_t end) {
    const int64_t n = std::min<int64_t>(end - run.audio_clock, static_cast<int64_t>(run.held.size() / PLAYER_CHANNELS));
    if (n <= 0) return;
    run.held.erase(run.held.begin(), run.held.begin() + static_cast<std::ptrdiff_t>(n * PLAYER_CHANNELS));
    run.audio_clock += n;
}

int64_t safe_end(const HostRun& run) {
    return run.last_refresh * REFRESH_PERIOD - static_cast<int64_t>(PLAYER_FADE_FRAMES);
}

// Exactly the audio up to `end`, silence where the player's last tick ended before it.
void hand_on_exactly(HostRun& run, int64_t end) {
    const int64_t have = run.audio_clock + static_cast<int64_t>(run.held.size() / PLAYER_CHANNELS);
    if (have < end) run.held.resize(run.held.size() + static_cast<std::size_t>(end - have) * PLAYER_CHANNELS, 0);
    hand_on_until(run, end);
    run.held.clear();
}

// The music stopped: its sound ramps to silence over its last PLAYER_FADE_FRAMES (each frame
// scaled by the frames of the ramp left after it, the last one to 0), so the run never ends on a
// step. The ramp ends with the end of the last refresh shown, or earlier where the player's last
// tick ended before it, and silence fills the rest of that refresh. Audio past its end is not
// heard. A run cut at the host's end or by a seek ends exactly there instead.
void finish_audio(HostRun& run) {
    if (!run.host->audio || !run.audio_started || run.last_refresh < 0) return;
    const int64_t end = (run.last_refresh + 1) * REFRESH_PERIOD;
    if (run.ended) {
        hand_on_exactly(run, end);
        return;
    }
    if (run.seek_to) {  // what the player has played of the last refresh, up to its end
        hand_on_until(run, end);
        run.held.clear();
        return;
    }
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
    hand_on_exactly(run, end);
}

// The fast-forward has reached its moment: from here on the run is shown and heard, live from
// this clock on when the host is.
void go_on_from_here(HostRun& run) {
    run.fast_forward = false;
    run.state.seeking = false;
    const int64_t now = clock_now();
    if (run.live) {
        machine_set_throttle(run.host->throttle);
        clock_go_live();
        player_set_output(run.host->sound.open ? PlayerOutput::AUDIO_DEVICE : PlayerOutput::TIMER_THREAD);
        player_hand_over(now);
    } else {
        run.unheard_until = now;  // the ticks that cover it may still be to come
        drop_until(run, now);
    }
}

void frame_shown(int scene, void* user) {
    HostRun& run = *static_cast<HostRun*>(user);
    const Host& o = *run.host;
    const int64_t refresh = clock_now() / REFRESH_PERIOD;
    if (scene >= 1 && scene <= scene_count() && run.state.scene_starts[scene] < 0) run.state.scene_starts[scene] = refresh;
    if (run.ended || run.seek_to) return;  // the frame that ends the run is not shown
    run.state.refresh = refresh;
    run.state.scene = scene;
    if (has_end(o.end) && !run.fast_forward && reached(o.end, scene, refresh)) {
        run.ended = true;
        // The ticks that cover the refresh before: the demo may quit before it reads the sync
        // byte again, which would play them.
        if (!run.live) music_sync();
        machine_key(SCAN_ESC);
        return;
    }
    if (run.fast_forward) {
        if (!reached(run.start, scene, refresh)) return;
        go_on_from_here(run);
    }
    run.last_refresh = refresh;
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
    const HostRun& run = *static_cast<HostRun*>(user);
    const Host& o = *run.host;
    if (o.sync_read && !run.fast_forward && !run.ended && !run.seek_to) {
        o.sync_read(clock_now() / REFRESH_PERIOD, scene, value, o.user);
    }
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
    if (run.fast_forward) {
        drop_until(run, clock_now());  // the moment is no earlier than now
        return;
    }
    drop_until(run, run.unheard_until);
    hand_on_until(run, safe_end(run));
}

void pump(void* user) {
    HostRun& run = *static_cast<HostRun*>(user);
    const Host& o = *run.host;
    if (run.fast_forward) {
        const auto now = std::chrono::steady_clock::now();
        if (now - run.last_pump < SEEK_PUMP_INTERVAL) return;
        run.last_pump = now;
    }
    o.pump(o.user);
    while (run.state.paused && !run.seek_to) {
        if (run.live) std::this_thread::sleep_for(PAUSE_PUMP_INTERVAL);
        o.pump(o.user);
    }
}

void run_once(HostRun& run) {
    const Host& host = *run.host;
    run.live = host.clock == ClockMode::LIVE;
    run.fast_forward = !at_beginning(run.start);
    run.state.running = true;
    run.state.seeking = run.fast_forward;
    MachineConfig config;
    config.clock = run.fast_forward ? ClockMode::VIRTUAL_TIME : host.clock;
    // On the virtual clock one frame per refresh: the clock moves only on waits.
    config.throttle = config.clock == ClockMode::LIVE ? host.throttle : true;
    config.environment = host.environment;
    config.keep_shown_picture = false;  // each picture goes to the host at once
    if (host.pump) {
        config.host.pump = pump;
        config.host.user = &run;
    }
    machine_reset(config);
    set_demo_observer(DemoObserver{nullptr, frame_shown, sync_read, &run});
    if (run.live) player_set_audio_device(host.sound);
    if (config.clock == ClockMode::LIVE) {
        player_set_output(host.sound.open ? PlayerOutput::AUDIO_DEVICE : PlayerOutput::TIMER_THREAD);
    } else {
        player_set_output(PlayerOutput::VIRTUAL_CLOCK);
        // A live host hears nothing of the fast-forward.
        player_set_audio_sink(host.audio && !run.live ? audio : nullptr, &run);
    }
    current = &run;
    run_demo();
    current = nullptr;
    if (!run.live) finish_audio(run);
    clock_hold(false);
    player_pause(false);
    player_set_audio_sink(nullptr, nullptr);
    player_set_audio_device(PlayerAudioDevice{});
    set_demo_observer(DemoObserver{});
}

}  // namespace

void run_demo_with_host(const Host& host) {
    DemoMoment start = host.start;
    for (;;) {
        HostRun run;
        run.host = &host;
        run.start = start;
        run.last_pump = std::chrono::steady_clock::now();
        run_once(run);
        if (!run.seek_to) break;
        start = *run.seek_to;
        between_runs = run.state;
        between_runs.seeking = true;
        between_runs.paused = false;
    }
    between_runs = HostState{};
}

HostState host_state() { return current != nullptr ? current->state : between_runs; }

void host_seek(const DemoMoment& moment) {
    if (current == nullptr) return;
    if (moment.scene > scene_count()) {  // past the last scene: the end, without running up to it
        host_end_run();
        return;
    }
    HostRun& run = *current;
    run.seek_to = moment;
    if (run.state.paused) {
        run.state.paused = false;
        clock_hold(false);  // the frame in progress ends on the clock
    }
    machine_key(SCAN_ESC);
}

void host_pause(bool paused) {
    if (current == nullptr || current->fast_forward || current->seek_to || current->state.paused == paused) return;
    HostRun& run = *current;
    run.state.paused = paused;
    if (run.live) {
        clock_hold(paused);
        player_pause(paused);
    }
}

void host_end_run() {
    if (current != nullptr) host_pause(false);
    machine_key(SCAN_ESC);
}

DemoMoment host_next_scene() {
    const HostState s = host_state();
    return DemoMoment{std::min(std::max(s.scene, 1) + 1, scene_count() + 1), 0};
}

DemoMoment host_previous_scene() {
    const HostState s = host_state();
    int scene = std::max(s.scene, 1);
    const int64_t start = s.scene_starts[scene];
    if (scene > 1 && start >= 0 && s.refresh - start < PREVIOUS_SCENE_SECONDS * REFRESH_RATE) --scene;
    return DemoMoment{scene, 0};
}

}  // namespace tesmarak
