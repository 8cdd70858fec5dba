#include "host/timeline.h"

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

void emit(TimelineEvent::Kind kind, int64_t frame, const PlayerPosition& at, int value, FILE* out) {
    TimelineEvent e;
    e.kind = kind;
    e.frame = frame;
    e.seconds = static_cast<double>(at.frame) / PLAYER_RATE;
    e.order = at.order < 0 ? 0 : at.order;
    e.row = at.order < 0 ? 0 : at.row;
    e.value = value;
    std::fprintf(out, "%s\n", timeline_json(e).c_str());
    std::fflush(out);
}

}  // namespace

void timeline_frame_shown(Timeline& t, int64_t frame, int scene, FILE* out) {
    if (scene != t.scene) emit(TimelineEvent::SCENE, frame, player_position(), scene, out);
    t.scene = scene;
}

void timeline_sync_read(Timeline& t, int64_t frame, uint8_t sync, FILE* out) {
    if (sync != t.sync) emit(TimelineEvent::SYNC, frame, player_sync_position(), sync, out);
    t.sync = sync;
}

}  // namespace tesmarak
