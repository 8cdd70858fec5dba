// A stand-in for the module player in tests: the sync byte follows a script, one value per
// music_sync call, and the calls are counted so tests can see what the driver did.
#pragma once

#include <cstdint>
#include <functional>

namespace tesmarak::testing {

struct MusicCalls {
    int load = 0;   // music_load calls
    int start = 0;  // music_start calls
    int stop = 0;   // music_stop calls
    int sync = 0;   // music_sync calls
    uint32_t last_port_request = 0;
    uint32_t last_timer_period = 0;
    const void* last_state = nullptr;
    const uint8_t* last_module = nullptr;
    uint32_t last_start_position = 0;
};

// sync_for(n) is the byte the n-th music_sync call (from 0) returns. Resets the counters.
// load_result is what music_load returns.
void script_music(std::function<uint8_t(int)> sync_for, uint32_t load_result = 1);
const MusicCalls& music_calls();
// Called inside music_stop, to look at the machine as the player leaves it. Cleared by script_music.
void on_music_stop(std::function<void()> hook);

}  // namespace tesmarak::testing
