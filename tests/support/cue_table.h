// The cue table the scenes are timed by: every sync command of the embedded song, by order
// position and row, with its value, in play order.
#pragma once

#include <utility>
#include <vector>

namespace tesmarak::testing {

struct SongCue {
    int position, row, value;
    auto operator<=>(const SongCue&) const = default;
};

inline std::vector<SongCue> song_cue_table() {
    std::vector<SongCue> cues = {{1, 52, 1}, {3, 52, 2}, {4, 0, 9}, {4, 12, 2}, {6, 12, 3}, {8, 12, 4}, {10, 0, 5}};
    // The quadrant flashes: thirteen cues in each of positions 14 to 17.
    const int quadrant_rows[13] = {0, 2, 6, 14, 18, 20, 28, 32, 36, 46, 50, 52, 60};
    const int quadrant_values[4][13] = {{1, 1, 2, 4, 3, 5, 3, 2, 1, 4, 3, 4, 2},
                                        {3, 4, 1, 5, 1, 4, 3, 1, 2, 4, 3, 1, 3},
                                        {4, 2, 1, 5, 3, 2, 1, 5, 2, 1, 2, 4, 5},
                                        {3, 1, 2, 3, 4, 1, 2, 1, 3, 1, 5, 2, 1}};
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 13; ++i) cues.push_back({14 + p, quadrant_rows[i], quadrant_values[p][i]});
    // The greetings: 8 and 9 alternating in positions 18 to 21.
    for (int p = 18; p <= 21; ++p)
        for (auto [row, value] : {std::pair{0, 8}, {20, 9}, {32, 8}, {52, 9}}) cues.push_back({p, row, value});
    cues.push_back({22, 0, 1});
    cues.push_back({26, 0, 2});
    cues.push_back({30, 12, 7});
    return cues;
}

}  // namespace tesmarak::testing
