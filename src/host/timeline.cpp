/*
 * Turns scene and sync changes into JSON lines and feeds them to a descriptor that may take only
 * part of what is offered. The per-frame calls compare with the last value seen, build an event
 * and append its line to the waiting text, which is then drained from the front. A failed write
 * marks the timeline lost, and from then on nothing is queued. Opening must come first, since
 * events are ignored while fd is negative.
 */
#include "host/timeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/os.h"
#include "host/stop_signals.h"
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

using Clock = std::chrono::steady_clock;
constexpr auto CLOSE_WAIT = std::chrono::seconds(1);  // for a reader still taking the last lines

void lose(Timeline& t, int cause) {
    t.lost = true;
    t.waiting.clear();
    std::fprintf(stderr, "tesmarak: the timeline cannot be written (%s); no more timeline lines\n",
                 cause != 0 ? std::strerror(cause) : "write error");
}

// Writes what the output takes now; false once it failed (then lost).
bool send_waiting(Timeline& t) {
    while (!t.lost && !t.waiting.empty()) {
        const long n = write_now(t.fd, t.socket, t.waiting.data(), t.waiting.size());
        if (n > 0) {
            // A write may end in the middle of a line; the rest stays in front, so the next call
            // resumes there and the order holds.
            t.waiting.erase(0, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else {
            lose(t, errno);
        }
    }
    return !t.lost;
}

void put(Timeline& t, const std::string& line) {
    if (t.lost || t.fd < 0) return;
    // The 1 is the newline. A line is queued whole or not at all: with 65,500 bytes waiting, 35
    // characters still fit and 36 do not.
    if (t.waiting.size() + line.size() + 1 > TIMELINE_BUFFER) {
        if (t.dropped++ == 0) {
            std::fprintf(stderr, "tesmarak: the timeline's reader is not keeping up; lines are dropped until it does\n");
        }
    } else {
        t.waiting += line;
        t.waiting += '\n';
    }
    // Runs after a drop too, to make room for later lines.
    send_waiting(t);
}

void emit(Timeline& t, TimelineEvent::Kind kind, int64_t frame, const PlayerPosition& at, int value) {
    if (t.lost || t.fd < 0) return;
    TimelineEvent e;
    e.kind = kind;
    e.frame = frame;
    e.seconds = static_cast<double>(at.frame) / PLAYER_RATE;
    // A negative order is reported as order 0, row 0.
    e.order = at.order < 0 ? 0 : at.order;
    e.row = at.order < 0 ? 0 : at.row;
    e.value = value;
    put(t, timeline_json(e));
}

}  // namespace

Timeline::~Timeline() {
    if (own_fd) close_descriptor(fd);
}

void timeline_open(Timeline& t, int fd) {
    t.fd = open_non_blocking(fd, t.socket);
    t.own_fd = t.fd != fd;
}

void timeline_frame_shown(Timeline& t, int64_t frame, int scene) {
    if (scene != t.scene) {
        emit(t, TimelineEvent::SCENE, frame, player_position(), scene);
    } else if (!t.waiting.empty()) {
        send_waiting(t);
    }
    // Updated even if the line was dropped, so the change is not reported again next frame.
    t.scene = scene;
}

void timeline_sync_read(Timeline& t, int64_t frame, uint8_t sync) {
    if (sync != t.sync) emit(t, TimelineEvent::SYNC, frame, player_sync_position(), sync);
    t.sync = sync;
}

void timeline_close(Timeline& t) {
    if (t.fd < 0) return;
    Clock::time_point last_progress = Clock::now();
    while (send_waiting(t) && !t.waiting.empty() && !stop_requested() &&
           Clock::now() - last_progress < CLOSE_WAIT) {
        const std::size_t before = t.waiting.size();
        wait_writable(t.fd, 50);
        send_waiting(t);
        // Any progress restarts the one-second limit.
        if (t.waiting.size() != before) last_progress = Clock::now();
    }
    if (!t.lost && !t.waiting.empty()) {
        // A partly sent line counts too, as its newline is still waiting.
        t.dropped += std::count(t.waiting.begin(), t.waiting.end(), '\n');
        t.waiting.clear();
    }
    if (t.dropped > 0) {
        std::fprintf(stderr, "tesmarak: %lld timeline lines were dropped: the reader did not take them\n",
                     static_cast<long long>(t.dropped));
    }
    if (t.own_fd) close_descriptor(t.fd);
    // Keeps the destructor from closing the descriptor again.
    t.own_fd = false;
    t.fd = -1;
}

}  // namespace tesmarak
