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

namespace tesmarak {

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
};

// Runs the demo with `host` from the machine's start to its end (or Esc) and returns after its
// shutdown, with nothing of the host left connected.
void run_demo_with_host(const Host& host);

}  // namespace tesmarak
