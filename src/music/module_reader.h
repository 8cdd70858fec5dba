// Reading an MXM image in place: the header's fields, the packed rows and the sample block's
// delta decoding, for a player that plays the image as it lies in memory; and the whole image
// as a description. Every count and offset is trusted; only the magic is checked.
#pragma once

#include <cstdint>

#include "music/module_description.h"

namespace tesmarak {

bool has_module_magic(const uint8_t* image);  // the first four bytes are "MXM" and a zero byte

// The fixed fields of the header.
struct ModuleHeader {
    uint32_t song_length;
    uint32_t restart_position;
    uint32_t channels;
    uint32_t patterns;  // informational
    uint32_t instruments;
    uint8_t initial_speed;
    uint8_t initial_tempo;
    uint8_t flags;            // MXM_FLAG_*
    uint32_t sample_offset;   // of the sample block
    uint32_t sample_bytes;    // 8-bit data
    uint32_t sample_words;    // 16-bit data
    int32_t lowest_pitch;
    int32_t highest_pitch;
};
ModuleHeader read_module_header(const uint8_t* image);
uint8_t module_channel_panning(const uint8_t* image, uint32_t channel);
uint8_t module_order(const uint8_t* image, uint32_t position);
uint32_t module_pattern_offset(const uint8_t* image, uint32_t pattern);        // 0: none
uint32_t module_instrument_offset(const uint8_t* image, uint32_t instrument);  // instrument n + 1 at n; 0: none

// Reads the entry at p into entry and moves p past it. At a row's end marker it moves p past
// the marker and returns false, so `while (next_packed_entry(p, e))` walks one row.
bool next_packed_entry(const uint8_t*& p, ModuleEntry& entry);

// Delta-decodes the sample block in place when flag bit 2 is set and clears the bit, so a
// second call changes nothing. Each part (8-bit bytes, 16-bit words) is one running sum from 0.
void decode_module_samples(uint8_t* image);

// The description of an image, with decoded sample values whether or not its block is
// delta-coded (the image itself is not changed). Patterns the orders name beyond the pattern
// count, and patterns without an offset, come back as 64 empty rows.
ModuleDescription read_module_image(const uint8_t* image);

}  // namespace tesmarak
