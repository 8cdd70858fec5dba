// The whole demo on the virtual clock, headless, one frame per emulated refresh, with observers
// of each picture shown, of the sync byte the demo reads and of the player's audio: what a
// capture, a whole-run hash and the benchmarks share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "pc/machine.h"

namespace tesmarak {

// Any call may be null. `refresh` is the emulated refresh (clock / 800) a frame is shown in,
// `scene` the playing scene's number in the scene table (scenes/scenes.h).
struct RunObserver {
    // The display's picture at the end of a frame.
    void (*picture)(const Frame16& picture, int64_t refresh, int scene, void* user) = nullptr;
    // The sync byte the demo read after that frame.
    void (*sync_read)(int64_t refresh, int scene, uint8_t value, void* user) = nullptr;
    // The player's audio as it plays, with the clock at which it begins (48 kHz stereo frames),
    // up to the end of the last refresh shown; its last 10 ms ramp down to silence, as the
    // music stopping would sound (player/player.h, PLAYER_FADE_FRAMES).
    void (*audio)(int64_t start, const int16_t* samples, std::size_t frames, void* user) = nullptr;
    // Called with the host's events (e.g. to turn a signal into Esc).
    void (*pump)(void* user) = nullptr;
    void* user = nullptr;
    // The DOS environment; the default has a usable sound card.
    std::vector<std::string> environment = MachineConfig::default_environment();
};

// Runs the demo to its end (or Esc) and returns after its shutdown.
void run_demo_offline(const RunObserver& observer);

}  // namespace tesmarak
