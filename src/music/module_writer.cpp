// Lays a ModuleDescription out as an MXM image.
#include <algorithm>
#include <cstring>

#include "music/module_writer.h"

namespace tesmarak {
namespace {

// The put helpers overwrite bytes that already exist, low byte first, so the caller must have
// resized out far enough. They take an index rather than a pointer because out keeps growing and
// may reallocate between calls.
void put8(std::vector<uint8_t>& out, std::size_t at, uint32_t v) { out[at] = static_cast<uint8_t>(v); }
void put16(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put24(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    put16(out, at, v);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
}
void put32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    put16(out, at, v);
    put16(out, at + 2, v >> 16);
}

// An envelope without points passes whatever its sustain and loop fields hold, since
// write_envelope ignores them in that case. loop_start is checked only when a loop end is set, and
// is then bounded through loop_start <= loop_end < n.
bool envelope_valid(const ModuleEnvelope& e) {
    const std::size_t n = e.points.size();
    if (n > MXM_ENVELOPE_POINTS) return false;
    if (n == 0) return true;
    if (e.sustain != MXM_NO_POINT && e.sustain >= n) return false;
    if (e.loop_end != MXM_NO_POINT && (e.loop_end >= n || e.loop_start > e.loop_end)) return false;
    return std::all_of(e.points.begin(), e.points.end(), [](const EnvelopePoint& p) { return p.value <= 64; });
}

std::size_t sample_length(const ModuleSample& s) { return s.sixteen_bit ? s.data16.size() : s.data8.size(); }

// The values the sample block holds for a sample: a looping sample stops at its loop end.
std::size_t stored_length(const ModuleSample& s) {
    return (s.voice_mode & VOICE_LOOP) ? s.loop_end : sample_length(s);
}

bool sample_valid(const ModuleSample& s) {
    // Only the vector that matches sixteen_bit may hold data; a sample with values in the other
    // one is refused, not silently cut.
    if (s.sixteen_bit ? !s.data8.empty() : !s.data16.empty()) return false;
    if (s.volume > 64) return false;
    if (s.voice_mode & ~(VOICE_LOOP | VOICE_BIDIRECTIONAL | VOICE_16BIT)) return false;
    if ((s.voice_mode & VOICE_BIDIRECTIONAL) && !(s.voice_mode & VOICE_LOOP)) return false;
    if (s.voice_mode & VOICE_LOOP) {
        // An empty loop is refused too. The upper bound also keeps the copy in write_module_image
        // inside the data, because stored_length returns loop_end for a looping sample.
        if (s.loop_start >= s.loop_end || s.loop_end > sample_length(s)) return false;
    }
    return true;
}

bool description_valid(const ModuleDescription& d) {
    if (d.orders.empty() || d.orders.size() > MXM_MAX_ORDERS) return false;
    if (d.restart_position >= d.orders.size()) return false;
    if (d.channels < 1 || d.channels > MXM_MAX_CHANNELS) return false;
    if (d.patterns.empty() || d.patterns.size() > MXM_MAX_PATTERNS) return false;
    if (d.instruments.size() > MXM_MAX_INSTRUMENTS) return false;
    for (uint8_t o : d.orders)
        if (o >= d.patterns.size()) return false;
    for (const ModulePattern& p : d.patterns) {
        if (p.rows.empty() || p.rows.size() > 256) return false;
        for (const ModuleRow& row : p.rows) {
            // One bit per channel already met in this row: channels 0 and 2 give binary 101, and a
            // second entry for channel 2 then fails. The channel range is tested before the shift,
            // which needs a channel below 32.
            uint32_t seen = 0;
            for (const ModuleEntry& e : row) {
                if (e.channel >= d.channels || e.note > MXM_KEY_OFF) return false;
                if (seen & (1u << e.channel)) return false;
                seen |= 1u << e.channel;
            }
        }
    }
    for (const ModuleInstrument& in : d.instruments) {
        if (in.samples.size() > MXM_MAX_SAMPLES_PER_INSTRUMENT) return false;
        if (in.vibrato_type > 3) return false;
        if (!envelope_valid(in.volume_envelope) || !envelope_valid(in.panning_envelope)) return false;
        if (!std::all_of(in.samples.begin(), in.samples.end(), sample_valid)) return false;
    }
    return true;
}

// Writes a four-byte head (last point index, sustain, loop start, loop end) and, at points_at,
// four bytes per point (duration, then value). An envelope without points becomes a single point
// of duration 0 at the neutral value, with sustain and loop switched off.
void write_envelope(std::vector<uint8_t>& out, std::size_t head_at, std::size_t points_at,
                    const ModuleEnvelope& e, uint16_t neutral) {
    if (e.points.empty()) {
        put8(out, head_at, 0);
        put8(out, head_at + 1, MXM_NO_POINT);
        put8(out, head_at + 2, 0);
        put8(out, head_at + 3, MXM_NO_POINT);
        put16(out, points_at, 0);
        put16(out, points_at + 2, neutral);
        return;
    }
    // The index of the last point, not the count: three points give 2. The empty case above writes
    // 0 because it stores one point.
    put8(out, head_at, static_cast<uint32_t>(e.points.size() - 1));
    put8(out, head_at + 1, e.sustain);
    put8(out, head_at + 2, e.loop_start);
    put8(out, head_at + 3, e.loop_end);
    for (std::size_t i = 0; i < e.points.size(); ++i) {
        put16(out, points_at + i * 4, e.points[i].duration);
        put16(out, points_at + i * 4 + 2, e.points[i].value);
    }
}

void write_pattern(std::vector<uint8_t>& out, const ModulePattern& p) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    put32(out, at, static_cast<uint32_t>(p.rows.size()));
    for (const ModuleRow& row : p.rows) {
        // Sorts a copy, as the description is const. Channels are unique within a valid row, so
        // the unstable sort still gives one definite order.
        ModuleRow sorted = row;
        std::sort(sorted.begin(), sorted.end(),
                  [](const ModuleEntry& a, const ModuleEntry& b) { return a.channel < b.channel; });
        for (const ModuleEntry& e : sorted) {
            uint8_t flag = e.channel;
            // Note and instrument share one flag and are written as a pair, so instrument 5
            // without a note is stored as 0, 5.
            if (e.note || e.instrument) flag |= MXM_ENTRY_NOTE;
            if (e.volume) flag |= MXM_ENTRY_VOLUME;
            if (e.effect || e.parameter) flag |= MXM_ENTRY_EFFECT;
            // The skip also protects the row's structure: an empty entry on channel 0 would have a
            // flag byte of 0, which is the end marker.
            if (!(flag & ~MXM_ENTRY_CHANNEL_MASK)) continue;  // nothing to say for this channel
            out.push_back(flag);
            if (flag & MXM_ENTRY_NOTE) {
                out.push_back(e.note);
                out.push_back(e.instrument);
            }
            if (flag & MXM_ENTRY_VOLUME) out.push_back(e.volume);
            if (flag & MXM_ENTRY_EFFECT) {
                out.push_back(e.effect);
                out.push_back(e.parameter);
            }
        }
        // Ends the row. A row without entries is just this one byte.
        out.push_back(0);
    }
}

}  // namespace

std::vector<uint8_t> write_module_image(const ModuleDescription& d) {
    if (!description_valid(d)) return {};

    // The sample block, decoded: every 8-bit sample, then every 16-bit sample, in instrument order.
    std::vector<uint8_t> bytes8;
    std::vector<uint16_t> words16;
    struct Placed {
        uint32_t offset;  // 8-bit: byte offset; 16-bit: word index into words16
        uint32_t length;
    };
    // placed[i][k] belongs to instruments[i].samples[k]. Placement comes before the layout because
    // the sample headers need these offsets and the file header needs both totals.
    std::vector<std::vector<Placed>> placed(d.instruments.size());
    for (std::size_t i = 0; i < d.instruments.size(); ++i) {
        for (const ModuleSample& s : d.instruments[i].samples) {
            const std::size_t n = stored_length(s);
            if (s.sixteen_bit) {
                placed[i].push_back({static_cast<uint32_t>(words16.size()), static_cast<uint32_t>(n)});
                for (std::size_t k = 0; k < n; ++k) words16.push_back(static_cast<uint16_t>(s.data16[k]));
            } else {
                placed[i].push_back({static_cast<uint32_t>(bytes8.size()), static_cast<uint32_t>(n)});
                for (std::size_t k = 0; k < n; ++k) bytes8.push_back(static_cast<uint8_t>(s.data8[k]));
            }
        }
    }
    // Zero-pad the 8-bit part so that the block is whole 16-byte units (the 16-bit part then
    // starts at an even offset).
    while ((bytes8.size() + 2 * words16.size()) % MXM_SAMPLE_BLOCK_UNIT) bytes8.push_back(0);
    // With 5 bytes and 3 words, five zeros are added and the block is 10 + 6 = 16 bytes. The
    // padding must be finished before the instruments are written, since 16-bit positions count
    // from bytes8.size().
    const std::size_t block_size = bytes8.size() + 2 * words16.size();
    if (block_size > MXM_MAX_CARD_POSITION) return {};

    // Zero-filled, so table slots for absent patterns and instruments keep offset 0, meaning none.
    std::vector<uint8_t> out(MXM_HEADER_SIZE, 0);
    // Four bytes, so the string's terminating zero is copied as part of the magic.
    std::memcpy(out.data(), "MXM", 4);
    put32(out, 4, static_cast<uint32_t>(d.orders.size()));
    put32(out, 8, d.restart_position);
    put32(out, 12, d.channels);
    put32(out, 16, static_cast<uint32_t>(d.patterns.size()));
    put32(out, 20, static_cast<uint32_t>(d.instruments.size()));
    put8(out, 24, d.initial_speed);
    put8(out, 25, d.initial_tempo);
    put8(out, 26, (d.linear_frequency ? MXM_FLAG_LINEAR : 0) | (d.keep_channel_panning ? MXM_FLAG_KEEP_PANNING : 0) |
                      (d.delta_coded ? MXM_FLAG_DELTA : 0));
    put32(out, 32, static_cast<uint32_t>(bytes8.size()));
    put32(out, 36, static_cast<uint32_t>(words16.size()));
    put32(out, 40, static_cast<uint32_t>(d.lowest_pitch));
    put32(out, 44, static_cast<uint32_t>(d.highest_pitch));
    for (int c = 0; c < MXM_MAX_CHANNELS; ++c) put8(out, 48 + c, d.channel_panning[c]);
    for (std::size_t o = 0; o < d.orders.size(); ++o) put8(out, 80 + o, d.orders[o]);

    for (std::size_t p = 0; p < d.patterns.size(); ++p) {
        // The offset is taken before write_pattern appends, so it points at the pattern's row
        // count.
        put32(out, 848 + 4 * p, static_cast<uint32_t>(out.size()));
        write_pattern(out, d.patterns[p]);
    }

    for (std::size_t i = 0; i < d.instruments.size(); ++i) {
        const ModuleInstrument& in = d.instruments[i];
        const std::size_t at = out.size();
        put32(out, 336 + 4 * i, static_cast<uint32_t>(at));
        // Must precede the puts below, which write only inside the existing size. The zero fill
        // also covers unused envelope points.
        out.resize(at + MXM_INSTRUMENT_HEAD_SIZE + MXM_SAMPLE_HEADER_SIZE * in.samples.size(), 0);
        put32(out, at, static_cast<uint32_t>(in.samples.size()));
        for (int n = 0; n < MXM_NOTES; ++n) put8(out, at + 4 + n, in.sample_map[n]);
        put16(out, at + 100, in.fadeout);
        put8(out, at + 102, in.vibrato_type);
        put8(out, at + 103, in.vibrato_sweep);
        put8(out, at + 104, in.vibrato_depth);
        put8(out, at + 105, in.vibrato_rate);
        write_envelope(out, at + 106, at + 110, in.volume_envelope, 64);
        write_envelope(out, at + 158, at + 162, in.panning_envelope, 32);
        for (std::size_t k = 0; k < in.samples.size(); ++k) {
            const ModuleSample& s = in.samples[k];
            const std::size_t h = at + MXM_INSTRUMENT_HEAD_SIZE + MXM_SAMPLE_HEADER_SIZE * k;
            const bool loop = (s.voice_mode & VOICE_LOOP) != 0;
            uint32_t start = placed[i][k].offset;
            if (s.sixteen_bit) {
                const uint32_t byte_start = static_cast<uint32_t>(bytes8.size()) + 2 * start;
                const uint32_t byte_end = byte_start + 2 * placed[i][k].length;
                // The first and last byte must agree in bits 18 and 19, so a 16-bit sample may not
                // cross a 256 KiB boundary. From 0x3FFF0, 8 words end at byte 0x3FFFF and pass; 9
                // words reach 0x40001 and the whole image is given up. Empty samples skip the test
                // because byte_end - 1 would lie before their start.
                if (byte_end > byte_start && ((byte_end - 1) & 0xC0000u) != (byte_start & 0xC0000u)) return {};
                start = card_position_16(byte_start);
            }
            // End: one past the last value played (a looping sample is stored up to its loop end).
            put24(out, h, start);
            // An 8-bit sample at 100 that loops from 20 to 50 gets start 100, loop start 120 and
            // end 150. Without a loop, the loop start repeats the start.
            put24(out, h + 3, loop ? start + s.loop_start : start);
            put24(out, h + 6, start + placed[i][k].length);
            // The 16-bit flag follows sixteen_bit; the bit in voice_mode is accepted by
            // sample_valid but has no influence here.
            put8(out, h + 9, (s.voice_mode & (VOICE_LOOP | VOICE_BIDIRECTIONAL)) | (s.sixteen_bit ? VOICE_16BIT : 0));
            put8(out, h + 10, s.volume);
            put8(out, h + 11, s.panning);
            put16(out, h + 12, static_cast<uint16_t>(s.pitch_offset));
        }
    }

    // The difference runs across sample boundaries and through the padding, matching the decoder's
    // single sum per part. Values 10, 12, 9 become 10, 2, 253, and adding modulo 256 restores
    // them. Lengths do not change, so the offsets already written stay valid.
    if (d.delta_coded) {
        uint8_t prev8 = 0;
        for (uint8_t& b : bytes8) {
            const uint8_t v = b;
            b = static_cast<uint8_t>(v - prev8);
            prev8 = v;
        }
        // The 16-bit part starts again from 0, independent of the last byte of the 8-bit part.
        uint16_t prev16 = 0;
        for (uint16_t& w : words16) {
            const uint16_t v = w;
            w = static_cast<uint16_t>(v - prev16);
            prev16 = v;
        }
    }
    // Known only now, because the packed patterns and the instruments before the block vary in
    // size.
    put32(out, 28, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bytes8.begin(), bytes8.end());
    for (uint16_t w : words16) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    // Rounds up by clearing the low two bits: 1001 becomes 1004 and 1004 stays. These bytes follow
    // the sample block and are not in its counts.
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);  // whole 32-bit words
    return out;
}

}  // namespace tesmarak
