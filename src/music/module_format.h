// The MXM module image: an XM song prepared for direct playback, with the sync commands that
// drive the scenes. This header describes the bytes; module_description.h holds the editable
// form, module_reader.h and module_writer.h go between the two, module_xm.h turns an image into
// an XM module.
//
// Layout (little-endian, offsets from the first byte of the image):
//   header      1,872 bytes: counts, speed/tempo, flags, sample block position, pitch bounds,
//               channel panning, order table, instrument offsets, pattern offsets
//   patterns    a 32-bit row count, then rows of packed entries, each row ended by a zero byte
//   instruments a 256-byte head (note map, fadeout, auto-vibrato, envelopes as durations),
//               then 16-byte sample headers holding card-memory positions
//   samples     one block: all 8-bit data, then all 16-bit data; its length is a multiple of 16;
//               optionally delta-coded (flag bit 2), decoded in place at load
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmarak {

inline constexpr uint32_t MXM_MAGIC = 0x004D584Du;  // "MXM\0" read as a little-endian word
inline constexpr std::size_t MXM_HEADER_SIZE = 1872;
inline constexpr std::size_t MXM_INSTRUMENT_HEAD_SIZE = 256;
inline constexpr std::size_t MXM_SAMPLE_HEADER_SIZE = 16;
inline constexpr std::size_t MXM_SAMPLE_BLOCK_UNIT = 16;  // the block is loaded in 16-byte units
inline constexpr int MXM_MAX_CHANNELS = 32;
inline constexpr int MXM_MAX_INSTRUMENTS = 128;
inline constexpr int MXM_MAX_PATTERNS = 256;
inline constexpr int MXM_MAX_ORDERS = 256;
inline constexpr int MXM_NOTES = 96;  // notes 1 to 96: C-0 to B-7
inline constexpr uint8_t MXM_KEY_OFF = 97;
inline constexpr int MXM_ENVELOPE_POINTS = 12;
inline constexpr uint8_t MXM_NO_POINT = 255;  // "no sustain" / "no loop" in an envelope
inline constexpr int MXM_MAX_SAMPLES_PER_INSTRUMENT = 16;  // what an XM instrument can hold
inline constexpr uint32_t MXM_MAX_CARD_POSITION = 0xFFFFFF;  // card positions are 24-bit

// Header flags (byte 26).
inline constexpr uint8_t MXM_FLAG_LINEAR = 0x01;        // linear frequency table (clear: periods)
inline constexpr uint8_t MXM_FLAG_KEEP_PANNING = 0x02;  // a note keeps its channel's panning
inline constexpr uint8_t MXM_FLAG_DELTA = 0x04;         // sample data delta-coded

// Entry flag byte: bits 0-4 channel, then which fields follow.
inline constexpr uint8_t MXM_ENTRY_CHANNEL_MASK = 0x1F;
inline constexpr uint8_t MXM_ENTRY_NOTE = 0x20;    // note byte and instrument byte follow
inline constexpr uint8_t MXM_ENTRY_VOLUME = 0x40;  // volume column byte follows
inline constexpr uint8_t MXM_ENTRY_EFFECT = 0x80;  // effect byte and parameter byte follow

// Voice mode bits of a sample header (the sound card's voice control bits).
inline constexpr uint8_t VOICE_16BIT = 0x04;
inline constexpr uint8_t VOICE_LOOP = 0x08;
inline constexpr uint8_t VOICE_BIDIRECTIONAL = 0x10;

// Effect numbers: 0-35 are the XM commands 0-9, A-Z; the XM extended command Exy is stored as
// EFFECT_EXTENDED_BASE + x with parameter y. Numbers not named here do nothing.
enum ModuleEffect : uint8_t {
    EFFECT_ARPEGGIO = 0,
    EFFECT_PORTA_UP = 1,
    EFFECT_PORTA_DOWN = 2,
    EFFECT_TONE_PORTA = 3,
    EFFECT_VIBRATO = 4,
    EFFECT_TONE_PORTA_VOLSLIDE = 5,
    EFFECT_VIBRATO_VOLSLIDE = 6,
    EFFECT_TREMOLO = 7,
    EFFECT_SET_PANNING = 8,
    EFFECT_SAMPLE_OFFSET = 9,
    EFFECT_VOLUME_SLIDE = 10,
    EFFECT_POSITION_JUMP = 11,
    EFFECT_SET_VOLUME = 12,
    EFFECT_PATTERN_BREAK = 13,
    EFFECT_SPEED_TEMPO = 15,
    EFFECT_GLOBAL_VOLUME = 16,
    EFFECT_GLOBAL_VOLSLIDE = 17,
    EFFECT_KEY_OFF = 20,
    EFFECT_ENVELOPE_POSITION = 21,
    EFFECT_PANNING_SLIDE = 25,
    EFFECT_MULTI_RETRIGGER = 27,
    EFFECT_SYNC = 28,  // Sxx: the sync byte becomes xx
    EFFECT_TREMOR = 29,
    EFFECT_EXTRA_FINE_PORTA = 33,
    EFFECT_EXTENDED_BASE = 36,  // E0y; 36 + x is Exy
    EFFECT_FINE_PORTA_UP = 37,
    EFFECT_FINE_PORTA_DOWN = 38,
    EFFECT_GLISSANDO = 39,
    EFFECT_VIBRATO_WAVEFORM = 40,
    EFFECT_PATTERN_LOOP = 42,
    EFFECT_TREMOLO_WAVEFORM = 43,
    EFFECT_FINE_PANNING = 44,
    EFFECT_RETRIGGER = 45,
    EFFECT_FINE_VOLSLIDE_UP = 46,
    EFFECT_FINE_VOLSLIDE_DOWN = 47,
    EFFECT_NOTE_CUT = 48,
    EFFECT_NOTE_DELAY = 49,
    EFFECT_PATTERN_DELAY = 50,
    EFFECT_SYNC_EXTENDED = 51,  // EFy: the sync byte becomes y
    EFFECT_COUNT = 52           // this number and above do nothing
};

// The sync value an effect sets, or -1 when the effect is not a sync command.
// An extended command keeps only the low nibble of its parameter.
inline constexpr int sync_value(uint8_t effect, uint8_t parameter) {
    if (effect == EFFECT_SYNC) return parameter;
    if (effect == EFFECT_SYNC_EXTENDED) return parameter & 0x0F;
    return -1;
}

// Card positions. 8-bit data: the position of a byte is its offset in the sample block.
// 16-bit data: the card addresses 16-bit words within each 256 KiB bank, so the bank bits
// (18-19) stay and the rest of the byte offset is halved. A 16-bit sample never crosses a bank.
inline constexpr uint32_t card_position_16(uint32_t byte_offset) {
    return (byte_offset & 0xC0000u) | ((byte_offset >> 1) & 0x1FFFFu);
}
inline constexpr uint32_t block_offset_16(uint32_t position) {
    return (position & 0xC0000u) | ((position & 0x1FFFFu) << 1);
}

}  // namespace tesmarak
