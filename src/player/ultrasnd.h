// The sound card's settings as the DOS environment gives them.
#pragma once

#include <cstdint>
#include <string_view>

#include "player/music.h"

namespace tesmarak {

// The card's settings as the ULTRASND value gives them: "port,dma,dma,irq,irq", the base port
// in hexadecimal (210 to 260 in steps of 10), DMA channels 1 to 7 and IRQs 2 to 15 in decimal.
struct UltrasndSetting {
    uint16_t port = 0;
    uint8_t playback_dma = 0, record_dma = 0;
    uint8_t gf1_irq = 0, midi_irq = 0;
};
// False for anything else: empty, not hexadecimal, out of range, missing or extra fields, overlong.
bool parse_ultrasnd(std::string_view value, UltrasndSetting& setting);
bool gus_port_valid(uint32_t port);  // one of the card's base ports, 210h to 260h

// The value of ULTRASND in the environment of the program whose PSP has this selector. The PSP's
// word at 2Ch is the environment's segment; the environment is a list of NUL-terminated
// NAME=value strings ended by an empty one. The view points into conventional memory.
bool environment_ultrasnd(uint16_t psp_selector, std::string_view& value);

// Whether music_load's port request leads to a usable card: bit 31 set, the low bits are the
// base port; clear, the value is the PSP selector and ULTRASND must parse.
bool card_setting_usable(uint32_t port_request);

}  // namespace tesmarak
