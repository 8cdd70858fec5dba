/*
 * Writes a JSON line whenever the scene or the sync byte differs from the value seen at the
 * previous call, which the Timeline keeps. The frame number comes from the caller, while time,
 * order and row come from the player's song position.
 */
#include "platform/timeline.h"

#include "platform/player/music_player.h"

namespace tesmarak {

std::string timeline_json(const TimelineEvent& e) {
    char line[192];
    std::snprintf(line, sizeof line, R"({"event":"%s","frame":%lld,"time":%.3f,"order":%d,"row":%d,"%s":%d})",
                  e.kind == TimelineEvent::scene ? "scene" : "sync", static_cast<long long>(e.frame), e.seconds,
                  e.order, e.row, e.kind == TimelineEvent::scene ? "scene" : "value", e.value);
    return line;
}

void timeline_observe(Timeline& t, int64_t frame, int scene, uint8_t sync, FILE* out) {
    auto emit = [&](TimelineEvent::Kind kind, const PlayerPosition& at, int value) {
        TimelineEvent e;
        e.kind = kind;
        e.frame = frame;
        // Audio frames to seconds: 72,000 at 48,000 a second gives 1.5.
        e.seconds = static_cast<double>(at.frame) / PLAYER_RATE;
        e.order = at.order < 0 ? 0 : at.order;
        e.row = at.order < 0 ? 0 : at.row;
        e.value = value;
        std::fprintf(out, "%s\n", timeline_json(e).c_str());
    };
    // Scene 0 is remembered but not written, so 3, 0, 3 reports scene 3 twice.
    if (scene != t.scene && scene != 0) emit(TimelineEvent::scene, player_position(), scene);
    t.scene = scene;
    if (sync != t.sync) emit(TimelineEvent::sync, player_sync_position(), sync);
    t.sync = sync;
    std::fflush(out);
}

}  // namespace tesmarak
