// The player's sound device on SDL2's audio: 48 kHz stereo signed 16-bit, a 512-frame buffer
// (about 10.7 ms), SDL converting to whatever the device takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/player.h"

namespace tesmarak {

// The device to hand to player_set_audio_device.
PlayerAudioDevice sdl_audio_device();

// The output's volume in percent (0 to 100, default 100) and mute, applied to what the device
// plays after the player's mix (captures never pass here); a change ramps over one buffer.
inline constexpr int VOLUME_STEP = 10;
void sdl_audio_set_volume(int percent);
int sdl_audio_volume();
void sdl_audio_set_muted(bool muted);
bool sdl_audio_muted();
// Scales `frames` stereo frames from gain `from` to gain `to` (percent) across the block, frame f
// by from + (to - from) * f / frames: a volume change ramps over one buffer.
void apply_volume(int16_t* samples, std::size_t frames, int from, int to);

}  // namespace tesmarak
