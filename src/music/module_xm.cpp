// Translates a module into an XM module (version 0x0104).
//
// Where XM holds a field only approximately, the nearest value is written:
// - pitch offset: XM has a relative note and a fine tune of 1/128 semitone, so an odd pitch
//   offset (1/256 semitone) is rounded to the nearest 1/128, ties to even;
// - envelopes: durations become absolute tick positions, which XM holds in 16 bits (clamped);
//   a lone point is written twice, one tick apart, since trackers expect two points;
// - the volume envelope is always switched on: a note then fades by the fadeout after key off
//   even without an envelope of its own, where an XM instrument without one would stop at once;
// - rows beyond 256 in a pattern, samples beyond 16 in an instrument are dropped;
// - a volume column of 0x51 to 0x5F (volume above 64) becomes 0x50;
// - each channel's initial panning has no XM field (XM channels start at the centre). Without
//   flag bit 1 this changes nothing audible: a channel sounds only after a note with an
//   instrument, which takes the sample's panning;
// - flag bit 1 (a note keeps its channel's panning): an XM note with an instrument always takes
//   the sample's panning, so with the flag every sample's panning is written as the centre;
// - the pitch bounds have no XM field: libxmp's own bounds apply.
// Left out, because they do nothing or XM cannot carry them: the sync commands (28, 51),
// every effect number without a function (E0y and E5y among them), F00, and numbers from 52 up.
#include <algorithm>
#include <cstring>

#include "music/module_reader.h"
#include "music/module_xm.h"

namespace tesmarak {
namespace {

constexpr uint8_t XM_EFFECT_EXTENDED = 14;       // Exy
constexpr uint8_t XM_EFFECT_EXTRA_FINE = 33;     // Xxy
constexpr uint8_t XM_LOOP_FORWARD = 1;           // sample type bits 0-1
constexpr uint8_t XM_LOOP_PINGPONG = 2;
constexpr uint8_t XM_SAMPLE_16BIT = 0x10;
constexpr uint8_t XM_ENVELOPE_ON = 1, XM_ENVELOPE_SUSTAIN = 2, XM_ENVELOPE_LOOP = 4;
constexpr std::size_t XM_HEADER_SIZE = 336;
constexpr std::size_t XM_INSTRUMENT_HEADER_SIZE = 263;  // with samples
constexpr std::size_t XM_EMPTY_INSTRUMENT_HEADER_SIZE = 29;
constexpr std::size_t XM_SAMPLE_HEADER_SIZE = 40;

struct Writer {
    std::vector<uint8_t> out;
    void u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    void text(const char* s, std::size_t size) {
        const std::size_t n = std::min(std::strlen(s), size);
        out.insert(out.end(), s, s + n);
        out.insert(out.end(), size - n, 0);
    }
    void zeros(std::size_t n) { out.insert(out.end(), n, 0); }
    void patch16(std::size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};

struct XmEffect {
    uint8_t type = 0;
    uint8_t parameter = 0;
    bool present = false;
};

// The XM effect for a module effect number; absent for the numbers that do nothing.
XmEffect xm_effect(uint8_t effect, uint8_t parameter) {
    switch (effect) {
        case EFFECT_ARPEGGIO:
            if (parameter == 0) return {};  // 000 is no effect
            [[fallthrough]];
        case EFFECT_PORTA_UP: case EFFECT_PORTA_DOWN: case EFFECT_TONE_PORTA: case EFFECT_VIBRATO:
        case EFFECT_TONE_PORTA_VOLSLIDE: case EFFECT_VIBRATO_VOLSLIDE: case EFFECT_TREMOLO:
        case EFFECT_SET_PANNING: case EFFECT_SAMPLE_OFFSET: case EFFECT_VOLUME_SLIDE:
        case EFFECT_POSITION_JUMP: case EFFECT_PATTERN_BREAK: case EFFECT_GLOBAL_VOLSLIDE:
        case EFFECT_KEY_OFF: case EFFECT_ENVELOPE_POSITION: case EFFECT_PANNING_SLIDE:
        case EFFECT_MULTI_RETRIGGER: case EFFECT_TREMOR:
            return {effect, parameter, true};
        case EFFECT_SET_VOLUME: case EFFECT_GLOBAL_VOLUME:
            return {effect, std::min<uint8_t>(parameter, 64), true};
        case EFFECT_SPEED_TEMPO:
            if (parameter == 0) return {};  // ignored here, where XM would stop the song
            return {effect, parameter, true};
        case EFFECT_EXTRA_FINE_PORTA: {
            const uint8_t x = parameter >> 4;
            if (x != 1 && x != 2) return {};
            return {XM_EFFECT_EXTRA_FINE, parameter, true};
        }
        case EFFECT_FINE_PORTA_UP: case EFFECT_FINE_PORTA_DOWN: case EFFECT_GLISSANDO:
        case EFFECT_VIBRATO_WAVEFORM: case EFFECT_PATTERN_LOOP: case EFFECT_TREMOLO_WAVEFORM:
        case EFFECT_FINE_PANNING: case EFFECT_RETRIGGER: case EFFECT_FINE_VOLSLIDE_UP:
        case EFFECT_FINE_VOLSLIDE_DOWN: case EFFECT_NOTE_CUT: case EFFECT_NOTE_DELAY:
        case EFFECT_PATTERN_DELAY: {
            const uint32_t sub = effect - EFFECT_EXTENDED_BASE;
            return {XM_EFFECT_EXTENDED, static_cast<uint8_t>(sub << 4 | (parameter & 0x0F)), true};
        }
        default:
            return {};  // the sync commands, numbers without a function, 52 and above
    }
}

// Automatic vibrato waveforms: module 0 sine, 1 sawtooth, 2 square, 3 opposite sawtooth;
// XM 0 sine, 1 square, 2 ramp, 3 opposite ramp.
uint8_t xm_vibrato_type(uint8_t type) {
    static constexpr uint8_t map[4] = {0, 2, 1, 3};
    return map[type & 3];
}

void write_pattern(Writer& w, const ModulePattern& p, uint32_t channels, uint8_t instruments) {
    const std::size_t rows = std::min<std::size_t>(std::max<std::size_t>(p.rows.size(), 1), 256);
    w.u32(9);
    w.u8(0);
    w.u16(static_cast<uint32_t>(rows));
    const std::size_t size_at = w.out.size();
    w.u16(0);
    const std::size_t data_at = w.out.size();
    std::vector<const ModuleEntry*> cells(channels);
    for (std::size_t r = 0; r < rows; ++r) {
        std::fill(cells.begin(), cells.end(), nullptr);
        if (r < p.rows.size())
            for (const ModuleEntry& e : p.rows[r])
                if (e.channel < channels) cells[e.channel] = &e;
        for (uint32_t c = 0; c < channels; ++c) {
            uint8_t note = 0, instrument = 0, volume = 0;
            XmEffect fx;
            if (const ModuleEntry* e = cells[c]) {
                note = e->note <= MXM_KEY_OFF ? e->note : 0;
                instrument = e->instrument <= instruments ? e->instrument : 0;  // a larger number is ignored
                volume = (e->volume > 0x50 && e->volume < 0x60) ? 0x50 : e->volume;
                fx = xm_effect(e->effect, e->parameter);
            }
            const uint8_t mask = static_cast<uint8_t>(0x80 | (note ? 1 : 0) | (instrument ? 2 : 0) | (volume ? 4 : 0) |
                                                      (fx.present && fx.type ? 8 : 0) |
                                                      (fx.present && fx.parameter ? 16 : 0));
            w.u8(mask);
            if (note) w.u8(note);
            if (instrument) w.u8(instrument);
            if (volume) w.u8(volume);
            if (mask & 8) w.u8(fx.type);
            if (mask & 16) w.u8(fx.parameter);
        }
    }
    w.patch16(size_at, static_cast<uint32_t>(w.out.size() - data_at));
}

// The envelope's points as XM (tick position, value) pairs; a lone point is doubled.
struct XmEnvelope {
    uint16_t points[MXM_ENVELOPE_POINTS][2] = {};
    uint8_t count = 0, sustain = 0, loop_start = 0, loop_end = 0, type = 0;
};

XmEnvelope xm_envelope(const ModuleEnvelope& e, uint16_t neutral, bool always_on) {
    XmEnvelope x;
    std::vector<EnvelopePoint> points = e.points;
    if (points.empty()) points.push_back({0, neutral});
    if (points.size() > MXM_ENVELOPE_POINTS) points.resize(MXM_ENVELOPE_POINTS);
    const std::size_t n = points.size();
    const bool sustain = e.sustain < n;
    const bool loop = e.loop_end < n && e.loop_start <= e.loop_end;
    const bool neutral_only = n == 1 && points[0].value == neutral && !sustain && !loop;
    if (neutral_only && !always_on) return x;
    uint32_t tick = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x.points[i][0] = static_cast<uint16_t>(std::min<uint32_t>(tick, 0xFFFF));
        x.points[i][1] = std::min<uint16_t>(points[i].value, 64);
        tick += points[i].duration;
    }
    x.count = static_cast<uint8_t>(n);
    if (n == 1) {
        x.points[1][0] = static_cast<uint16_t>(x.points[0][0] + 1);
        x.points[1][1] = x.points[0][1];
        x.count = 2;
    }
    x.type = XM_ENVELOPE_ON;
    if (sustain) {
        x.type |= XM_ENVELOPE_SUSTAIN;
        x.sustain = e.sustain;
    }
    if (loop) {
        x.type |= XM_ENVELOPE_LOOP;
        x.loop_start = e.loop_start;
        x.loop_end = e.loop_end;
    }
    return x;
}

// Relative note and fine tune (1/128 semitone) nearest to a pitch offset in 1/256 semitone.
void split_pitch_offset(int16_t offset, int8_t& relative_note, int8_t& fine_tune) {
    int32_t halves = offset / 2;  // offset / 2 rounded to nearest, ties to even
    const int32_t rest = offset % 2;
    if (rest != 0 && (halves % 2 != 0)) halves += rest;
    int32_t note = halves >= 0 ? halves / 128 : -((-halves + 127) / 128);  // floor
    int32_t fine = halves - note * 128;                                       // 0 to 127
    if (note < -96) {
        note = -96;
        fine = 0;
    } else if (note > 95) {
        note = 95;
        fine = 127;
    }
    relative_note = static_cast<int8_t>(note);
    fine_tune = static_cast<int8_t>(fine);
}

void write_instrument(Writer& w, const ModuleInstrument& in, bool keep_channel_panning) {
    const std::size_t samples = std::min<std::size_t>(in.samples.size(), MXM_MAX_SAMPLES_PER_INSTRUMENT);
    if (samples == 0) {
        w.u32(XM_EMPTY_INSTRUMENT_HEADER_SIZE);
        w.zeros(22);
        w.u8(0);
        w.u16(0);
        return;
    }
    w.u32(XM_INSTRUMENT_HEADER_SIZE);
    w.zeros(22);
    w.u8(0);
    w.u16(static_cast<uint32_t>(samples));
    w.u32(XM_SAMPLE_HEADER_SIZE);
    for (uint8_t m : in.sample_map) w.u8(m);
    const XmEnvelope vol = xm_envelope(in.volume_envelope, 64, true);
    const XmEnvelope pan = xm_envelope(in.panning_envelope, 32, false);
    for (const auto& p : vol.points) {
        w.u16(p[0]);
        w.u16(p[1]);
    }
    for (const auto& p : pan.points) {
        w.u16(p[0]);
        w.u16(p[1]);
    }
    w.u8(vol.count);
    w.u8(pan.count);
    w.u8(vol.sustain);
    w.u8(vol.loop_start);
    w.u8(vol.loop_end);
    w.u8(pan.sustain);
    w.u8(pan.loop_start);
    w.u8(pan.loop_end);
    w.u8(vol.type);
    w.u8(pan.type);
    w.u8(xm_vibrato_type(in.vibrato_type));
    w.u8(in.vibrato_sweep);
    w.u8(in.vibrato_depth);
    w.u8(in.vibrato_rate);
    w.u16(in.fadeout);
    w.zeros(22);

    for (std::size_t k = 0; k < samples; ++k) {
        const ModuleSample& s = in.samples[k];
        const uint32_t unit = s.sixteen_bit ? 2 : 1;
        const uint32_t length = static_cast<uint32_t>(s.sixteen_bit ? s.data16.size() : s.data8.size());
        const bool loop = (s.voice_mode & VOICE_LOOP) && s.loop_start < s.loop_end && s.loop_end <= length;
        int8_t relative_note = 0, fine_tune = 0;
        split_pitch_offset(s.pitch_offset, relative_note, fine_tune);
        w.u32(length * unit);
        w.u32(loop ? s.loop_start * unit : 0);
        w.u32(loop ? (s.loop_end - s.loop_start) * unit : 0);
        w.u8(std::min<uint8_t>(s.volume, 64));
        w.u8(static_cast<uint8_t>(fine_tune));
        uint8_t type = s.sixteen_bit ? XM_SAMPLE_16BIT : 0;
        if (loop) type |= (s.voice_mode & VOICE_BIDIRECTIONAL) ? XM_LOOP_PINGPONG : XM_LOOP_FORWARD;
        w.u8(type);
        w.u8(keep_channel_panning ? 128 : s.panning);
        w.u8(static_cast<uint8_t>(relative_note));
        w.u8(0);
        w.zeros(22);
    }
    // Sample data, delta-coded from 0 at the start of each sample, little-endian.
    for (std::size_t k = 0; k < samples; ++k) {
        const ModuleSample& s = in.samples[k];
        const std::size_t at = w.out.size();
        if (s.sixteen_bit) {
            w.out.resize(at + s.data16.size() * 2);
            uint8_t* out = w.out.data() + at;
            uint16_t prev = 0;
            for (int16_t v : s.data16) {
                const uint16_t delta = static_cast<uint16_t>(static_cast<uint16_t>(v) - prev);
                *out++ = static_cast<uint8_t>(delta);
                *out++ = static_cast<uint8_t>(delta >> 8);
                prev = static_cast<uint16_t>(v);
            }
        } else {
            w.out.resize(at + s.data8.size());
            uint8_t* out = w.out.data() + at;
            uint8_t prev = 0;
            for (int8_t v : s.data8) {
                *out++ = static_cast<uint8_t>(static_cast<uint8_t>(v) - prev);
                prev = static_cast<uint8_t>(v);
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> description_to_xm(const ModuleDescription& d) {
    Writer w;
    // Room for the headers, patterns of up to 5 bytes a cell, and every sample's data.
    std::size_t size = XM_HEADER_SIZE + 256;
    for (const ModulePattern& p : d.patterns) size += 9 + p.rows.size() * d.channels * 5;
    for (const ModuleInstrument& in : d.instruments) {
        size += XM_INSTRUMENT_HEADER_SIZE;
        for (const ModuleSample& s : in.samples) size += XM_SAMPLE_HEADER_SIZE + s.data8.size() + s.data16.size() * 2;
    }
    w.out.reserve(size);
    w.text("Extended Module: ", 17);
    w.text("tesmarak", 20);
    w.u8(0x1A);
    w.text("tesmarak", 20);
    w.u16(0x0104);
    w.u32(XM_HEADER_SIZE - 60);
    const std::size_t song_length = std::min<std::size_t>(d.orders.size(), MXM_MAX_ORDERS);
    const uint32_t channels = std::min<uint32_t>(d.channels, MXM_MAX_CHANNELS);
    const std::size_t patterns = std::min<std::size_t>(d.patterns.size(), MXM_MAX_PATTERNS);
    const std::size_t instruments = std::min<std::size_t>(d.instruments.size(), MXM_MAX_INSTRUMENTS);
    w.u16(static_cast<uint32_t>(song_length));
    w.u16(d.restart_position);
    w.u16(channels);
    w.u16(static_cast<uint32_t>(patterns));
    w.u16(static_cast<uint32_t>(instruments));
    w.u16(d.linear_frequency ? 1 : 0);
    w.u16(d.initial_speed);
    w.u16(d.initial_tempo);
    for (std::size_t o = 0; o < 256; ++o) w.u8(o < song_length ? d.orders[o] : 0);
    for (std::size_t p = 0; p < patterns; ++p)
        write_pattern(w, d.patterns[p], channels, static_cast<uint8_t>(instruments));
    for (std::size_t i = 0; i < instruments; ++i) write_instrument(w, d.instruments[i], d.keep_channel_panning);
    return std::move(w.out);
}

std::vector<uint8_t> mxm_to_xm(const uint8_t* image) {
    if (!has_module_magic(image)) return {};
    return description_to_xm(read_module_image(image));
}

}  // namespace tesmarak
