// The module player as the demo calls it: a module image of the MXM format is loaded, played from
// an order position and stopped, and the sync byte its commands set is read once per frame.
// What drives the playback (a sound device, a timer thread, the emulated clock) is the host's
// choice, made through player/player.h.
#pragma once

#include <cstdint>

namespace tesmarak {

inline constexpr uint32_t MUSIC_PORT_EXPLICIT = 0x80000000u;  // port request bit 31: low bits are the port

// 1 when the module copy is a valid module image and is ready to start; 0 (nothing touched) otherwise.
// port_request: the PSP selector whose environment holds ULTRASND, or MUSIC_PORT_EXPLICIT | port.
uint32_t music_load(uint32_t port_request, void* player_state, uint32_t longest_timer_period, uint8_t* module);
void music_start(uint32_t order_position);
// Stops playback and releases the module.
void music_stop();
// 0 until the first sync command, then the parameter of the latest one.
uint8_t music_sync();

}  // namespace tesmarak
