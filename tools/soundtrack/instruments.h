// The soundtrack's eleven instruments: each one 8-bit sample made by synthesis, with its envelope,
// fadeout, default volume and panning.
//
// Every sample is tuned so that a note plays at its musical pitch (A-4 = 440 Hz); the drums
// play at their natural rate on C-4. The synthesis is deterministic (a fixed-seed noise
// source, no time, no unseeded randomness), so the same build gives the same bytes.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "music/module_description.h"

namespace tesmarak::soundtrack {

inline constexpr int INSTRUMENT_COUNT = 11;

// Instrument n + 1 is INSTRUMENT_NAMES[n]; the song source refers to instruments by these names.
inline constexpr std::array<std::string_view, INSTRUMENT_COUNT> INSTRUMENT_NAMES = {
    "kick", "snare", "hat", "crash", "bass", "lead", "pad", "pluck", "bell", "sweep", "openhat"};

// What a musician opening the exported .xm sees for each instrument (at most 22 characters).
inline constexpr std::array<std::string_view, INSTRUMENT_COUNT> INSTRUMENT_TITLES = {
    "kick drum / toms",   "snare drum",  "closed hi-hat", "crash cymbal",    "bass",       "lead (saws)",
    "pad (strings)",      "pluck (arps)", "bell (fm)",     "sweep (riser)",   "open hi-hat"};

// The instrument number (1 to INSTRUMENT_COUNT) of a name, 0 when there is none.
int instrument_number(std::string_view name);

// All eleven instruments, in number order.
std::vector<ModuleInstrument> make_instruments();

// The pitch offset (1/256 semitone, even: relative note x 256 + fine tune x 2) that makes a
// sample recorded at `rate` Hz whose fundamental is `fundamental` Hz sound at its musical pitch,
// and the one that plays a sample at its natural rate on C-4.
int16_t tuned_pitch_offset(double rate, double fundamental);
int16_t natural_pitch_offset(double rate);

}  // namespace tesmarak::soundtrack
