// The whole demo on the virtual clock, headless, one frame per emulated refresh, with observers
// of each picture shown and of the player's audio: what a capture, a whole-run hash and the
// benchmarks share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "platform/machine.h"

namespace tesmarak {

struct RunObserver {
    // The display's picture at the end of a frame, the refresh it is shown in (clock / 800) and
    // the frame's index.
    void (*picture)(const Frame16& picture, int64_t refresh, int frame, void* user) = nullptr;
    // The player's audio as it plays, with the clock at which it begins (48 kHz stereo frames).
    void (*audio)(int64_t start, const int16_t* samples, std::size_t frames, void* user) = nullptr;
    void* user = nullptr;
    // Called with the host's events (e.g. to turn a signal into Esc); may be null.
    void (*pump)(void* user) = nullptr;
    // The DOS environment; the default has a usable sound card.
    std::vector<std::string> environment = MachineConfig::default_environment();
};

// Runs the demo to its end (or Esc) and returns after its shutdown.
void run_demo_offline(const RunObserver& observer);

}  // namespace tesmarak
