// The module player that stands in for the sound card's: plays a module image of the MXM format
// through libxmp and exposes the sync byte.
#pragma once

#include <cstdint>

namespace tesmarak {

inline constexpr uint32_t MUSIC_PORT_EXPLICIT = 0x80000000u;  // port request bit 31: low bits are the port

// 1 when the module copy is a valid module image and is ready to start; 0 (nothing touched) otherwise.
uint32_t music_load(uint32_t port_request, void* player_state, uint32_t longest_timer_period, uint8_t* module);
void music_start(uint32_t order_position);
void music_stop();
// 0 until the first sync command, then the parameter of the latest one.
uint8_t music_sync();

// How playback is driven; the host chooses before music_load.
enum class PlayerOutput {
    audio_device,  // the SDL audio callback renders the ticks (falls back to timer_thread)
    timer_thread,  // silent, a thread advances the ticks in real time
    virtual_clock  // silent or captured, ticks advance with the emulated clock (platform/clock.h)
};
void player_set_output(PlayerOutput output);

}  // namespace tesmarak
