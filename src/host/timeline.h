// The run's timeline as JSON lines: one when a scene starts, one when the sync byte the demo reads
// changes, each with the frame, the music's time and its order position and row.
#pragma once

#include <cstdint>
#include <cstddef>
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

// Lines go out without ever holding up a frame: into a pipe or FIFO through a non-blocking
// descriptor of the program's own (the caller's stays as it was), into a socket with non-blocking
// sends; what the reader has not taken yet waits in a bounded buffer, and lines that do not fit
// are dropped, said once on stderr. A file or a terminal is written as it comes.
inline constexpr std::size_t TIMELINE_BUFFER = 64 * 1024;  // bytes waiting for a slow reader

struct Timeline {
    int scene = 0;      // the scene of the last frame seen
    int sync = 0;       // the sync byte last reported (0 at music_start)
    bool lost = false;  // the output could not be written: no more lines (said once on stderr)
    int fd = -1;        // where the lines go (timeline_open)
    bool own_fd = false;     // fd is the program's own non-blocking descriptor of a pipe
    bool socket = false;     // fd is a socket: sent with MSG_DONTWAIT
    std::string waiting;     // lines the reader has not taken yet
    int64_t dropped = 0;     // lines dropped because the buffer was full
    Timeline() = default;
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;
    ~Timeline();
};

// The timeline writes into `fd` (standard output).
void timeline_open(Timeline& timeline, int fd);
// Frame `frame` of scene `scene` is on the display: a scene line when the scene is new.
void timeline_frame_shown(Timeline& timeline, int64_t frame, int scene);
// The demo read `sync` after frame `frame`: a sync line when the value changed.
// Both take the music's positions from the player. When a line cannot be written (a closed
// pipe, a full disk), the timeline says so once on stderr and writes nothing more; the run goes on.
void timeline_sync_read(Timeline& timeline, int64_t frame, uint8_t sync);
// The end of the run: what still waits goes out if the reader takes it within a second (never
// longer, and not at all after a stop request); the lines dropped are counted on stderr.
void timeline_close(Timeline& timeline);

}  // namespace tesmarak
