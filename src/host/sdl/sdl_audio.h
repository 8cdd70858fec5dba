// The player's sound device on SDL2's audio: 48 kHz stereo signed 16-bit, a 512-frame buffer
// (about 10.7 ms), SDL converting to whatever the device takes.
#pragma once

#include "player/player.h"

namespace tesmarak {

// The device to hand to player_set_audio_device.
PlayerAudioDevice sdl_audio_device();

}  // namespace tesmarak
