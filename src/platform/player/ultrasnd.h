// Finding the sound card's settings through the DOS environment (inside the player).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/player/music_player.h"

namespace tesmarak {

// The value of ULTRASND in the environment of the program whose PSP has this selector. The PSP's
// word at 2Ch is the environment's segment; the environment is a list of NUL-terminated
// NAME=value strings ended by an empty one. The view points into conventional memory.
bool environment_ultrasnd(uint16_t psp_selector, std::string_view& value);

// Whether music_load's port request leads to a usable card: bit 31 set, the low bits are the
// base port; clear, the value is the PSP selector and ULTRASND must parse.
bool card_setting_usable(uint32_t port_request);

}  // namespace tesmarak
