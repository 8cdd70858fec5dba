// The MXM module image: an XM song prepared for direct playback, with the sync commands that
// drive the scenes.
//
// Layout (little-endian, offsets from the first byte of the image):
//   header      1,872 bytes: counts, speed/tempo, flags, sample block position, pitch bounds,
//               channel panning, order table, instrument offsets, pattern offsets
//   patterns    a 32-bit row count, then rows of packed entries, each row ended by a zero byte
//   instruments a 256-byte head (note map, fadeout, auto-vibrato, envelopes as durations),
//               then 16-byte sample headers holding card-memory positions
//   samples     one block: all 8-bit data, then all 16-bit data; its length is a multiple of 16;
//               optionally delta-coded (flag bit 2), decoded in place at load
//
// The description below is the editable form of a module; write_module_image lays it out and
// read_module_image gives it back. ModuleImageView reads an image in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesmarak {

// ---- Format constants ----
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

inline constexpr int MXM_MAX_SAMPLES_PER_INSTRUMENT = 16;  // what an XM instrument can hold
inline constexpr uint32_t MXM_MAX_CARD_POSITION = 0xFFFFFF;  // card positions are 24-bit

// Card positions. 8-bit data: the position of a byte is its offset in the sample block.
// 16-bit data: the card addresses 16-bit words within each 256 KiB bank, so the bank bits
// (18-19) stay and the rest of the byte offset is halved. A 16-bit sample never crosses a bank.
inline constexpr uint32_t card_position_16(uint32_t byte_offset) {
    return (byte_offset & 0xC0000u) | ((byte_offset >> 1) & 0x1FFFFu);
}
inline constexpr uint32_t block_offset_16(uint32_t position) {
    return (position & 0xC0000u) | ((position & 0x1FFFFu) << 1);
}

// ---- The editable description ----

// One entry of a row. A field is written when it is non-zero: note and instrument together,
// the volume column, effect and parameter together. An entry with nothing set is left out.
struct ModuleEntry {
    uint8_t channel = 0;     // below the number of channels
    uint8_t note = 0;        // 0 none, 1-96 C-0 to B-7, 97 key off
    uint8_t instrument = 0;  // 0 none, 1 to the number of instruments
    uint8_t volume = 0;      // XM volume column byte
    uint8_t effect = 0;      // ModuleEffect number
    uint8_t parameter = 0;
};

using ModuleRow = std::vector<ModuleEntry>;  // any order; written in ascending channel order

struct ModulePattern {
    std::vector<ModuleRow> rows;
};

struct EnvelopePoint {
    uint16_t duration = 0;  // ticks to the next point
    uint16_t value = 0;     // volume 0-64, or panning 0-64 with 32 the centre
};

// No points: the instrument has no such envelope (written as one point of 64 or 32).
struct ModuleEnvelope {
    std::vector<EnvelopePoint> points;  // at most 12
    uint8_t sustain = MXM_NO_POINT;
    uint8_t loop_start = 0;
    uint8_t loop_end = MXM_NO_POINT;
};

struct ModuleSample {
    bool sixteen_bit = false;
    std::vector<int8_t> data8;    // the decoded sample values when 8-bit
    std::vector<int16_t> data16;  // the decoded sample values when 16-bit
    uint32_t loop_start = 0;      // in sample values from the sample's start
    uint32_t loop_end = 0;        // one past the last value of the loop
    uint8_t voice_mode = 0;       // VOICE_LOOP, VOICE_BIDIRECTIONAL (VOICE_16BIT follows sixteen_bit)
    uint8_t volume = 64;          // 0-64
    uint8_t panning = 128;        // 0-255
    int16_t pitch_offset = 0;     // 1/256 semitone: relative note x 256 + fine tune x 2
};

struct ModuleInstrument {
    std::array<uint8_t, MXM_NOTES> sample_map{};  // sample index for notes 1 to 96
    uint16_t fadeout = 0;                          // subtracted per tick from a 32,768 fade level
    uint8_t vibrato_type = 0;                      // 0 sine, 1/3 sawtooth, 2 square
    uint8_t vibrato_sweep = 0;
    uint8_t vibrato_depth = 0;
    uint8_t vibrato_rate = 0;
    ModuleEnvelope volume_envelope;
    ModuleEnvelope panning_envelope;
    std::vector<ModuleSample> samples;
};

struct ModuleDescription {
    std::vector<uint8_t> orders;  // pattern number per order position (1 to 256 entries)
    uint32_t restart_position = 0;
    uint32_t channels = 0;  // 1 to 32
    uint8_t initial_speed = 6;
    uint8_t initial_tempo = 125;
    bool linear_frequency = true;
    bool keep_channel_panning = false;
    bool delta_coded = false;      // write the sample block delta-coded
    int32_t lowest_pitch = 0;      // pitch slide bounds: 1/256 semitone with the linear table,
    int32_t highest_pitch = 0;     // periods without it
    std::array<uint8_t, MXM_MAX_CHANNELS> channel_panning = filled_panning();
    std::vector<ModulePattern> patterns;
    std::vector<ModuleInstrument> instruments;  // instrument n + 1 at index n

    static constexpr std::array<uint8_t, MXM_MAX_CHANNELS> filled_panning() {
        std::array<uint8_t, MXM_MAX_CHANNELS> p{};
        for (auto& v : p) v = 128;
        return p;
    }
};

// Lays out a valid image: header, patterns, instruments, then the sample block (zero-padded to
// a multiple of 16 bytes, delta-coded when asked); the image length is a multiple of 4.
// Returns an empty vector when the description breaks the format's limits (counts, channel
// numbers, two entries of one channel in a row, loop bounds outside the sample, ...).
std::vector<uint8_t> write_module_image(const ModuleDescription& description);

// ---- Reading an image in place (every count and offset is trusted; only the magic is checked) ----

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

// The image as an XM module (version 0x0104) for libxmp and trackers. The sync commands, and
// every effect number without a function, are left out. Where XM cannot hold a field exactly
// the nearest value is written (see the implementation's notes). Empty when the image lacks
// the magic.
std::vector<uint8_t> mxm_to_xm(const uint8_t* image);
std::vector<uint8_t> description_to_xm(const ModuleDescription& description);

// ---- The embedded song ----
const uint8_t* embedded_module_image();  // module_image_size() bytes, read-only
std::size_t module_image_size();

}  // namespace tesmarak
