// The embedded song's timing as the scenes' timeline is built on it: tempo 125 throughout (a
// tick is 2.5 s / 125 = 20 ms), 31 order positions of 64 rows, speed 6 in positions 0 to 3 and
// 26 to 30 and 3 between, about 153.6 s a pass; and the times of its cues to a tenth of a second.
#pragma once

#include <cstdint>

namespace tesmarak::testing {

inline constexpr int SONG_TEMPO = 125;
inline constexpr int SONG_POSITIONS = 31;
inline constexpr int SONG_ROWS = 64;
inline constexpr double SONG_TICK_SECONDS = 2.5 / SONG_TEMPO;

// Ticks per row at an order position.
inline constexpr int song_speed(int position) { return position <= 3 || position >= 26 ? 6 : 3; }

// Ticks from the first tick of position 0 to the first tick of (position, row); position
// SONG_POSITIONS, row 0 is the length of a pass.
inline constexpr int64_t song_ticks(int position, int row) {
    int64_t ticks = 0;
    for (int p = 0; p < position; ++p) ticks += int64_t{SONG_ROWS} * song_speed(p);
    return ticks + int64_t{row} * song_speed(position);
}

// The cues' times as the cue table gives them, rounded to a tenth of a second.
struct SongCueTime {
    int position, row;
    double seconds;
};
inline constexpr SongCueTime SONG_CUE_TIMES[] = {
    {1, 52, 13.9}, {3, 52, 29.3},  {4, 0, 30.7},   {4, 12, 31.4},  {6, 12, 39.1},
    {8, 12, 46.8}, {10, 0, 53.8},  {14, 0, 69.1},  {17, 60, 84.2}, {18, 0, 84.5},
    {21, 52, 99.1}, {22, 0, 99.8}, {26, 0, 115.2}, {30, 12, 147.4}};

}  // namespace tesmarak::testing
