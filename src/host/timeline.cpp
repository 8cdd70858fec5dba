/*
 * Writes scene and sync changes as JSON lines to a stream. Both entry points compare the new value
 * with the one kept in Timeline, hand a change to emit with the matching player position, then
 * store the value. emit flushes each line, and its first failure sets `lost`, which silences all
 * later lines.
 */
#include "host/timeline.h"

#include <cerrno>
#include <cstring>

#include "player/player.h"

namespace tesmarak {

std::string timeline_json(const TimelineEvent& e) {
    char line[192];
    std::snprintf(line, sizeof line, R"({"event":"%s","frame":%lld,"time":%.3f,"order":%d,"row":%d,"%s":%d})",
                  e.kind == TimelineEvent::SCENE ? "scene" : "sync", static_cast<long long>(e.frame), e.seconds,
                  e.order, e.row, e.kind == TimelineEvent::SCENE ? "scene" : "value", e.value);
    return line;
}

namespace {

void emit(Timeline& t, TimelineEvent::Kind kind, int64_t frame, const PlayerPosition& at, int value, FILE* out) {
    if (t.lost) return;
    TimelineEvent e;
    e.kind = kind;
    e.frame = frame;
    e.seconds = static_cast<double>(at.frame) / PLAYER_RATE;
    // A negative order, with no position to report, is written as order 0, row 0.
    e.order = at.order < 0 ? 0 : at.order;
    e.row = at.order < 0 ? 0 : at.row;
    e.value = value;
    // Cleared so that an earlier call's error is not reported; still zero after a failure, it
    // gives "write error".
    errno = 0;
    const bool written = std::fprintf(out, "%s\n", timeline_json(e).c_str()) > 0;
    if (std::fflush(out) != 0 || !written || std::ferror(out)) {
        const int cause = errno;
        t.lost = true;
        std::fprintf(stderr, "tesmarak: the timeline cannot be written (%s); no more timeline lines\n",
                     cause != 0 ? std::strerror(cause) : "write error");
    }
}

}  // namespace

void timeline_frame_shown(Timeline& t, int64_t frame, int scene, FILE* out) {
    if (scene != t.scene) emit(t, TimelineEvent::SCENE, frame, player_position(), scene, out);
    t.scene = scene;
}

void timeline_sync_read(Timeline& t, int64_t frame, uint8_t sync, FILE* out) {
    if (sync != t.sync) emit(t, TimelineEvent::SYNC, frame, player_sync_position(), sync, out);
    t.sync = sync;
}

}  // namespace tesmarak
