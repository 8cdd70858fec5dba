// The song's editable source form and its reader.
//
// A song is plain text (a word starting with `#` starts a comment). Top-level lines:
//   channels N | speed N | tempo N | restart N | pitch_bounds LOW HIGH
//   mix N                    scales every volume (instruments' and the volume column's) to N %
//   order NAME...            appends patterns to the order list (may repeat)
//   include FILE             reads another file, relative to this one
//   track NAME [INSTRUMENT] [step N] [sparse N] ... end
//   pattern NAME [from BASE] [step N] [length N] [gain N[,N...]] ... end
//
// A track is a column of cells for one channel, one token per step (rows per token; the
// track's own step, else the pattern's, else 2). Tokens:
//   .                 nothing          ===   key off          C-4, F#5   a note
//   vNN               volume column "set volume" NN (0-64), after a note or alone
//   :XYY              effect XM-style: letter or digit X, hex parameter YY (EC2 = note cut at 2)
//   @NAME             the note's instrument instead of the track's
//   TOKEN*N           the token N times                     |   a bar line (ignored)
// e.g. `C-4v48:EC2` or `:S05`. A sparse track of N tokens is written as lines
// `INDEX TOKEN...`, the tokens placed from token INDEX on, the rest empty.
//
// A pattern has 64 rows; `length N` makes a section of N patterns, NAME.0 to NAME.(N-1), whose
// channels run through all of them. `gain` scales the volume of every note and volume cell of
// the pattern to N % (after the line's own %), one value for each pattern of a section, the last
// one for the rest: the shape of the song's dynamics. Each line `CH TRACK [mods] [TRACK [mods]]...` plays the
// tracks one after another on channel CH, repeated to fill the pattern or section; `CH -`
// leaves the channel empty. `from BASE` starts from a copy of another pattern's (or section
// slice's) channels, so a pattern can be a variation that only lists what it changes. Mods:
//   +N / -N  transpose by N semitones      >N  delay by N rows (what falls past the end is lost)
//   %N       scale note volumes to N %      pan=N  set panning N (8xx) on notes without an effect
//   step=N   rows per token for this track  at=N   start at the track's token N
//   @NAME    play the track's notes on instrument NAME
//   once     do not repeat the channel's tracks
// Mods written before a line's first track apply to all its tracks.
// Patterns get numbers in the order they are first named in the order list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music/module_description.h"

namespace tesmarak::soundtrack {

inline constexpr int PATTERN_ROWS = 64;

struct SongSource {
    uint32_t channels = 0;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint32_t restart = 0;
    int32_t lowest_pitch = 0;
    int32_t highest_pitch = 0;
    int mix = 100;                         // percent, applied by the builder
    std::vector<uint8_t> orders;           // pattern number per order position
    std::vector<ModulePattern> patterns;   // in number order
    std::vector<std::string> pattern_names;
};

// Reads the song at `path` and what it includes. `default_volumes[n]` is instrument n + 1's
// default volume (for the % mod). On failure returns false and sets `error` to "file:line: what".
bool read_song(const std::string& path, const std::vector<uint8_t>& default_volumes, SongSource& song,
               std::string& error);

}  // namespace tesmarak::soundtrack
