// A module as it plays, walked row by row in play order from its own commands: the first tick
// of every row from the speed commands, the tempo commands, and the sync commands with their
// channels. The walk follows one pass without jumps; `jumps` says when the song has a command
// that changes the play order (position jump, pattern break, loop or delay), and the walk then
// does not describe it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "music/module_description.h"
#include "support/cue_table.h"

namespace tesmarak::testing {

struct SongWalk {
    struct Row {
        int position, row;
        int64_t tick;  // the row's first tick, counted from the first tick of the pass
        int speed;     // ticks of the row
    };
    std::vector<Row> rows;
    std::vector<SongCue> cues;  // every sync command, in play order
    std::vector<int> cue_channels;
    std::set<int> tempos;  // the initial tempo and every tempo command
    int64_t pass_ticks = 0;
    bool jumps = false;
};

inline SongWalk walk_song(const ModuleDescription& d) {
    SongWalk w;
    int speed = d.initial_speed;
    w.tempos.insert(d.initial_tempo);
    for (std::size_t position = 0; position < d.orders.size(); ++position) {
        const ModulePattern& p = d.patterns[d.orders[position]];
        for (std::size_t row = 0; row < p.rows.size(); ++row) {
            for (const ModuleEntry& e : p.rows[row]) {
                if (e.effect == EFFECT_SPEED_TEMPO && e.parameter >= 1 && e.parameter < 32) speed = e.parameter;
                if (e.effect == EFFECT_SPEED_TEMPO && e.parameter >= 32) w.tempos.insert(e.parameter);
                if (e.effect == EFFECT_POSITION_JUMP || e.effect == EFFECT_PATTERN_BREAK ||
                    e.effect == EFFECT_PATTERN_LOOP || e.effect == EFFECT_PATTERN_DELAY)
                    w.jumps = true;
                if (const int v = sync_value(e.effect, e.parameter); v >= 0) {
                    w.cues.push_back({static_cast<int>(position), static_cast<int>(row), v});
                    w.cue_channels.push_back(e.channel);
                }
            }
            w.rows.push_back({static_cast<int>(position), static_cast<int>(row), w.pass_ticks, speed});
            w.pass_ticks += speed;
        }
    }
    return w;
}

}  // namespace tesmarak::testing
