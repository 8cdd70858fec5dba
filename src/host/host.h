// What a host gives a run of the demo, in one record, and the one call that runs the demo with
// it: the window, the captures, the web page and the tests connect this way. The call turns the
// record into what the layers beneath take (the stand-in PC's hooks, the driver's observer, the
// player's output and its sound device or audio sink), sets them in the order they need, and
// takes them back when the run is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "player/player.h"
#include "scenes/scenes.h"

namespace tesmarak {

// A moment of the demo: with `scene` (1 to scene_count()) that scene's first picture, otherwise
// refresh `refresh` (clock / REFRESH_PERIOD; 0 is the machine's start).
struct DemoMoment {
    int scene = 0;
    int64_t refresh = 0;
};

struct Host {
    // LIVE: the host's steady clock, the music pulled by `sound` (or, without one, played
    // silently by a timer thread with the same timing). VIRTUAL_TIME: the emulated clock, one frame
    // per refresh as fast as the host takes them, the music's audio handed to `audio`.
    ClockMode clock = ClockMode::VIRTUAL_TIME;
    // Live: false lets scenes that do not wait for the retrace show more than one frame a refresh.
    bool throttle = true;
    // The DOS environment; the default has a usable sound card.
    std::vector<std::string> environment = MachineConfig::default_environment();

    // Any call may be null. `refresh` is the emulated refresh (clock / REFRESH_PERIOD) a frame is
    // shown in, `scene` the playing scene's number in the scene table (scenes/scenes.h).
    // The display's picture at the end of a frame; valid during the call.
    void (*picture)(const Frame16& picture, int64_t refresh, int scene, void* user) = nullptr;
    // The sync byte the demo read after that frame.
    void (*sync_read)(int64_t refresh, int scene, uint8_t value, void* user) = nullptr;
    // Virtual clock: the player's audio as it plays, with the clock at which it begins (48 kHz
    // stereo frames), up to the end of the last refresh shown; its last 10 ms ramp down to
    // silence, as the music stopping would sound (PLAYER_FADE_FRAMES).
    void (*audio)(int64_t start, const int16_t* samples, std::size_t frames, void* user) = nullptr;
    // The host's events: keys go to machine_key (Esc ends the run at the end of the frame).
    // Called when the demo reads a port and when a frame is done.
    void (*pump)(void* user) = nullptr;
    void* user = nullptr;

    // Live: the sound device, which pulls the music with player_pull_audio (with its own user).
    PlayerAudioDevice sound;

    // The first moment shown and heard. The demo cannot jump: it runs from the machine's start on
    // the virtual clock, unshown, unheard and as fast as it renders, up to the first picture at or
    // after `start`, and from that picture on with `clock` (live: the sound device takes over from
    // that picture's clock on). Every picture and sample from there is the straight run's.
    DemoMoment start;
    // When it names a scene or a refresh above 0: the run ends before the first picture at or
    // after it, and on the virtual clock the audio ends exactly with the refresh before (no ramp,
    // so that the part is the straight run's own).
    DemoMoment end;
};

// Runs the demo with `host` from the machine's start to its end (or Esc) and returns after its
// shutdown, with nothing of the host left connected. A seek (host_seek) restarts the demo within
// the call.
void run_demo_with_host(const Host& host);

// ---- The viewer's controls, called from the host's callbacks on the demo's thread ----

struct HostState {
    bool running = false;   // inside run_demo_with_host
    bool seeking = false;   // running unshown up to a moment
    bool paused = false;
    int64_t refresh = -1;   // the refresh of the last picture shown (while seeking: reached)
    int scene = 0;          // its scene
    // The first refresh of each scene the run has passed (index 1 to scene_count()), or -1.
    int64_t scene_starts[scene_count() + 1];
    HostState() { for (int64_t& s : scene_starts) s = -1; }
};
HostState host_state();

// Goes on at `moment`: the demo ends its frame and starts again, unshown up to the moment. A
// scene past the last ends the run at once, a refresh past the end once the demo has run up to
// its end unshown. Nothing outside a run.
void host_seek(const DemoMoment& moment);
// Holds the run (true) or lets it go on. Live, the clock stands, the sound ramps down and the
// music's time and sync byte stand, and the host's events go on being pumped; the host keeps the
// last picture. Ignored while seeking.
void host_pause(bool paused);
// Ends the run at the end of the frame, paused or not (as Esc does).
void host_end_run();
// The chapters: the next scene's first picture (none after the last: the run's end), and the
// current scene's, or the one before's when less than PREVIOUS_SCENE_SECONDS into it.
inline constexpr int64_t PREVIOUS_SCENE_SECONDS = 2;
DemoMoment host_next_scene();
DemoMoment host_previous_scene();

}  // namespace tesmarak
