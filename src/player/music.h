// The module player as the demo calls it: a module image of the MXM format is loaded, played from
// an order position and stopped, and the sync byte its commands set is read once per frame.
// What drives the playback (a sound device, a timer thread, the emulated clock) is the host's
// choice, made through player/player.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmarak {

inline constexpr uint32_t MUSIC_PORT_EXPLICIT = 0x80000000u;  // port request bit 31: low bits are the port

// Begins converting and loading a module image on a thread of the player's, where the build has
// threads and the process may run on more than one processor, while the caller goes on with
// other work; the next music_load whose copy holds the
// same `size` bytes (a copy with the same header must hold that many) takes the result instead
// of doing that work itself. Any other music_load, or music_stop, drops it.
void music_prepare(const uint8_t* image, std::size_t size);
// 1 when the module copy is a valid module image and is ready to start; 0 (nothing touched) otherwise.
// port_request: the PSP selector whose environment holds ULTRASND, or MUSIC_PORT_EXPLICIT | port.
uint32_t music_load(uint32_t port_request, void* player_state, uint32_t longest_timer_period, uint8_t* module);
void music_start(uint32_t order_position);
// Stops playback and releases the module.
void music_stop();
// 0 until the first sync command, then the parameter of the latest one.
uint8_t music_sync();

}  // namespace tesmarak
