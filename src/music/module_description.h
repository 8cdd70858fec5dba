// The editable form of an MXM module: what module_writer.h lays out as an image and
// module_reader.h gives back from one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "music/module_format.h"

namespace tesmarak {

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

}  // namespace tesmarak
