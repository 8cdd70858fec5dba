// Reads an MXM image in place: header fields, packed rows, delta decoding, the description.
#include <algorithm>
#include <cstring>

#include "music/module_reader.h"

namespace tesmarak {
namespace {

// Built byte by byte, so the result depends neither on alignment nor on the host's byte order:
// 0x34, 0x12 gives 0x1234.
uint32_t get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t get24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }
// The top byte is made unsigned before the shift, since 0x80 or more would otherwise reach the
// sign bit of an int.
uint32_t get32(const uint8_t* p) { return get24(p) | static_cast<uint32_t>(p[3]) << 24; }

// Delta decoding of a sample block in place: `bytes` 8-bit values, then `words` 16-bit words,
// each part one running sum from 0 that wraps (modulo 256, modulo 65,536) across sample bounds.
void delta_decode_block(uint8_t* block, uint32_t bytes, uint32_t words) {
    // Stored bytes 5, 3, 254 decode to 5, 8, 6: each result is the base for the next, so decoding
    // has to start at the block's first byte and not at a sample.
    uint8_t sum8 = 0;
    for (uint32_t i = 0; i < bytes; ++i) block[i] = sum8 = static_cast<uint8_t>(sum8 + block[i]);
    uint8_t* w = block + bytes;
    uint16_t sum16 = 0;
    for (uint32_t i = 0; i < words; ++i, w += 2) {
        sum16 = static_cast<uint16_t>(sum16 + get16(w));
        w[0] = static_cast<uint8_t>(sum16);
        w[1] = static_cast<uint8_t>(sum16 >> 8);
    }
}

// head[0] is the index of the last point, so 0 still means one point; a stored 255 is cut to 12,
// the room an envelope has in the head.
ModuleEnvelope read_envelope(const uint8_t* head, const uint8_t* points) {
    ModuleEnvelope e;
    const std::size_t count = std::min<std::size_t>(head[0] + 1u, MXM_ENVELOPE_POINTS);
    for (std::size_t i = 0; i < count; ++i) {
        e.points.push_back({static_cast<uint16_t>(get16(points + 4 * i)), static_cast<uint16_t>(get16(points + 4 * i + 2))});
    }
    e.sustain = head[1];
    e.loop_start = head[2];
    e.loop_end = head[3];
    return e;
}

}  // namespace

// Four bytes are compared, so the literal's closing zero is part of the magic.
bool has_module_magic(const uint8_t* image) { return std::memcmp(image, "MXM", 4) == 0; }

// The counts come back as stored; read_module_image limits the order, pattern and instrument
// counts before using them.
ModuleHeader read_module_header(const uint8_t* image) {
    ModuleHeader h;
    h.song_length = get32(image + 4);
    h.restart_position = get32(image + 8);
    h.channels = get32(image + 12);
    h.patterns = get32(image + 16);
    h.instruments = get32(image + 20);
    h.initial_speed = image[24];
    h.initial_tempo = image[25];
    h.flags = image[26];
    h.sample_offset = get32(image + 28);
    h.sample_bytes = get32(image + 32);
    h.sample_words = get32(image + 36);
    h.lowest_pitch = static_cast<int32_t>(get32(image + 40));
    h.highest_pitch = static_cast<int32_t>(get32(image + 44));
    return h;
}

// The header's tables lie back to back: 32 panning bytes from 48, 256 orders from 80, 128
// instrument offsets from 336, 256 pattern offsets from 848, ending at 1,872. An index past its
// table reads the next one.
uint8_t module_channel_panning(const uint8_t* image, uint32_t channel) { return image[48 + channel]; }
uint8_t module_order(const uint8_t* image, uint32_t position) { return image[80 + position]; }
uint32_t module_instrument_offset(const uint8_t* image, uint32_t instrument) { return get32(image + 336 + 4 * instrument); }
uint32_t module_pattern_offset(const uint8_t* image, uint32_t pattern) { return get32(image + 848 + 4 * pattern); }

// Leaves `p` just after what it read, and after the zero byte at a row's end, so the next call
// starts the next row. Flag 0xA3 means channel 3 with note, instrument, effect and parameter: five
// bytes in all.
bool next_packed_entry(const uint8_t*& p, ModuleEntry& entry) {
    const uint8_t flag = *p++;
    if (flag == 0) return false;
    // Callers reuse one entry, so fields absent here must not keep the previous entry's values.
    entry = ModuleEntry{};
    entry.channel = flag & MXM_ENTRY_CHANNEL_MASK;
    if (flag & MXM_ENTRY_NOTE) {
        entry.note = *p++;
        entry.instrument = *p++;
    }
    if (flag & MXM_ENTRY_VOLUME) entry.volume = *p++;
    if (flag & MXM_ENTRY_EFFECT) {
        entry.effect = *p++;
        entry.parameter = *p++;
    }
    return true;
}

// Needs a writable image. Clearing the flag afterwards makes a second call return at once; summing
// the block twice would ruin the samples.
void decode_module_samples(uint8_t* image) {
    if (!(image[26] & MXM_FLAG_DELTA)) return;
    const ModuleHeader h = read_module_header(image);
    delta_decode_block(image + h.sample_offset, h.sample_bytes, h.sample_words);
    image[26] = static_cast<uint8_t>(image[26] & ~MXM_FLAG_DELTA);
}

ModuleDescription read_module_image(const uint8_t* image) {
    const ModuleHeader h = read_module_header(image);
    ModuleDescription d;
    // The limit of 256 keeps a larger stored length from running into the instrument offsets.
    d.orders.assign(image + 80, image + 80 + std::min<uint32_t>(h.song_length, MXM_MAX_ORDERS));
    d.restart_position = h.restart_position;
    d.channels = h.channels;
    d.initial_speed = h.initial_speed;
    d.initial_tempo = h.initial_tempo;
    d.linear_frequency = (h.flags & MXM_FLAG_LINEAR) != 0;
    d.keep_channel_panning = (h.flags & MXM_FLAG_KEEP_PANNING) != 0;
    d.delta_coded = (h.flags & MXM_FLAG_DELTA) != 0;
    d.lowest_pitch = h.lowest_pitch;
    d.highest_pitch = h.highest_pitch;
    std::copy(image + 48, image + 48 + MXM_MAX_CHANNELS, d.channel_panning.begin());

    uint32_t pattern_count = std::min<uint32_t>(h.patterns, MXM_MAX_PATTERNS);
    // An order may name a pattern beyond the stored count: with 3 patterns and an order of 7, the
    // list grows to 8. Orders are bytes, so the count stays within the 256 offsets.
    for (uint8_t o : d.orders) pattern_count = std::max<uint32_t>(pattern_count, o + 1u);
    d.patterns.resize(pattern_count);
    for (uint32_t n = 0; n < pattern_count; ++n) {
        ModulePattern& pattern = d.patterns[n];
        const uint32_t at = module_pattern_offset(image, n);
        // Offset 0 marks a pattern with no data in the image; it becomes 64 empty rows.
        if (at == 0) {
            pattern.rows.resize(64);
            continue;
        }
        const uint32_t rows = get32(image + at);
        pattern.rows.resize(rows);
        const uint8_t* p = image + at + 4;
        ModuleEntry e;
        for (ModuleRow& row : pattern.rows)
            while (next_packed_entry(p, e)) row.push_back(e);
    }

    // Decode a copy of the block when the image holds it delta-coded.
    const uint32_t block_size = h.sample_bytes + 2 * h.sample_words;
    // The image is const here and keeps its delta flag, so decoding works on a copy.
    std::vector<uint8_t> block(image + h.sample_offset, image + h.sample_offset + block_size);
    if (h.flags & MXM_FLAG_DELTA) delta_decode_block(block.data(), h.sample_bytes, h.sample_words);
    // Sample positions past the end of the block read as silence.
    auto block_byte = [&](std::size_t at) -> uint8_t { return at < block.size() ? block[at] : 0; };

    d.instruments.resize(std::min<uint32_t>(h.instruments, MXM_MAX_INSTRUMENTS));
    for (uint32_t n = 0; n < d.instruments.size(); ++n) {
        ModuleInstrument& in = d.instruments[n];
        const uint32_t at = module_instrument_offset(image, n);
        // An instrument without data keeps its place with default values, so the numbers of those
        // after it still match.
        if (at == 0) continue;
        const uint8_t* head = image + at;
        std::copy(head + 4, head + 4 + MXM_NOTES, in.sample_map.begin());
        in.fadeout = static_cast<uint16_t>(get16(head + 100));
        in.vibrato_type = head[102];
        in.vibrato_sweep = head[103];
        in.vibrato_depth = head[104];
        in.vibrato_rate = head[105];
        in.volume_envelope = read_envelope(head + 106, head + 110);
        // The volume envelope's twelve 4-byte points fill 110 to 157, which puts the panning
        // envelope's head at 158.
        in.panning_envelope = read_envelope(head + 158, head + 162);
        const uint32_t count = get32(head);
        in.samples.resize(count);
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* sh = head + MXM_INSTRUMENT_HEAD_SIZE + MXM_SAMPLE_HEADER_SIZE * k;
            ModuleSample& s = in.samples[k];
            const uint32_t start = get24(sh);
            const uint32_t loop = get24(sh + 3);
            // An end before the start gives an empty sample instead of a wrapped, huge length.
            const uint32_t end = std::max(get24(sh + 6), start);
            const uint8_t mode = sh[9];
            s.sixteen_bit = (mode & VOICE_16BIT) != 0;
            s.voice_mode = mode & (VOICE_LOOP | VOICE_BIDIRECTIONAL);
            if (!(s.voice_mode & VOICE_LOOP)) s.voice_mode = 0;  // the direction bit only acts on a loop
            s.volume = sh[10];
            s.panning = sh[11];
            s.pitch_offset = static_cast<int16_t>(get16(sh + 12));
            const uint32_t length = end - start;
            if (s.sixteen_bit) {
                // Positions of 16-bit data count words within a bank, so `length` is in words too.
                // Position 0x40010 is byte 0x40020 of the block: the bank bits stay and the rest
                // doubles.
                const std::size_t byte_at = block_offset_16(start);
                s.data16.resize(length);
                for (uint32_t i = 0; i < length; ++i)
                    s.data16[i] = static_cast<int16_t>(block_byte(byte_at + 2 * i) | block_byte(byte_at + 2 * i + 1) << 8);
            } else {
                s.data8.resize(length);
                for (uint32_t i = 0; i < length; ++i) s.data8[i] = static_cast<int8_t>(block_byte(start + i));
            }
            if (s.voice_mode & VOICE_LOOP) {
                // The loop becomes relative to the sample and runs to its end: start 100, loop
                // 140, end 200 gives 40 to 100. A loop point before the start becomes 0; one at or
                // past the end leaves nothing to repeat, so the loop is dropped below.
                s.loop_start = std::min(loop >= start ? loop - start : 0u, length);
                s.loop_end = length;
                if (s.loop_start >= s.loop_end) s.voice_mode = 0;
            }
        }
    }
    return d;
}

}  // namespace tesmarak
