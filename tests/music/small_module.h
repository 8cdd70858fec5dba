// A small module that exercises every part of the format: patterns out of channel order, an
// empty entry, an empty row, a sync command, envelopes, an 8-bit bidirectional loop with data
// past its end, a 16-bit one-shot, delta coding.
#pragma once

#include "music/module_description.h"

namespace tesmarak::testing {

inline ModuleDescription small_module() {
    ModuleDescription d;
    d.orders = {1, 0, 1};
    d.restart_position = 1;
    d.channels = 8;
    d.initial_speed = 3;
    d.initial_tempo = 140;
    d.keep_channel_panning = true;
    d.delta_coded = true;
    d.lowest_pitch = -18432;
    d.highest_pitch = 24576;
    d.channel_panning[7] = 200;
    ModulePattern p0;
    p0.rows.resize(2);
    // Out of channel order, one entry with nothing set (left out).
    p0.rows[0] = {{7, 0, 0, 0, EFFECT_SYNC, 9}, {3, 49, 1, 0x30, 0, 0}, {5, 0, 0, 0, 0, 0}};
    ModulePattern p1;
    p1.rows.resize(3);
    p1.rows[2] = {{0, MXM_KEY_OFF, 0, 0, EFFECT_NOTE_CUT, 2}};
    d.patterns = {p0, p1};

    ModuleInstrument a;
    a.sample_map.fill(0);
    a.fadeout = 0x1234;
    a.vibrato_type = 2;
    a.vibrato_sweep = 3;
    a.vibrato_depth = 4;
    a.vibrato_rate = 5;
    a.volume_envelope.points = {{10, 64}, {20, 32}, {0, 0}};
    a.volume_envelope.sustain = 1;
    a.volume_envelope.loop_start = 0;
    a.volume_envelope.loop_end = 1;
    ModuleSample s8;
    s8.data8 = {5, 8, 2, -1, 7, 9};  // looping 1..4: the last two values are never played
    s8.loop_start = 1;
    s8.loop_end = 4;
    s8.voice_mode = VOICE_LOOP | VOICE_BIDIRECTIONAL;
    s8.volume = 40;
    s8.panning = 17;
    s8.pitch_offset = -300;
    a.samples = {s8};
    ModuleInstrument b;
    ModuleSample s16;
    s16.sixteen_bit = true;
    s16.data16 = {1000, -1000, 32767};
    b.samples = {s16};
    d.instruments = {a, b};
    return d;
}

}  // namespace tesmarak::testing
