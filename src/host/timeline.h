// The run's timeline as JSON lines: one when a scene starts, one when the sync byte the demo reads
// changes, each with the frame, the music's time and its order position and row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tesmarak {

struct TimelineEvent {
    enum Kind { SCENE, SYNC } kind = SCENE;
    int64_t frame = 0;    // the emulated refresh that shows the frame (clock / 800), a capture's frame
    double seconds = 0;   // music time: the start of the tick, from music_start
    int order = 0;        // order position and row of that tick
    int row = 0;
    int value = 0;        // the scene's number in the scene table (scenes/scenes.h), or the sync byte
};

// {"event":"scene","frame":0,"time":0.000,"order":0,"row":0,"scene":1} or
// {"event":"sync","frame":1843,"time":30.720,"order":4,"row":0,"value":9}
std::string timeline_json(const TimelineEvent& event);

struct Timeline {
    int scene = 0;      // the scene of the last frame seen
    int sync = 0;       // the sync byte last reported (0 at music_start)
    bool lost = false;  // the output could not be written: no more lines (said once on stderr)
};

// Frame `frame` of scene `scene` is on the display: a scene line when the scene is new.
void timeline_frame_shown(Timeline& timeline, int64_t frame, int scene, FILE* out);
// The demo read `sync` after frame `frame`: a sync line when the value changed.
// Both take the music's positions from the player. When a line cannot be written (a closed
// pipe, a full disk), the timeline says so once on stderr and writes nothing more; the run goes on.
void timeline_sync_read(Timeline& timeline, int64_t frame, uint8_t sync, FILE* out);

}  // namespace tesmarak
