#include "host/timeline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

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
        const ssize_t n = t.socket ? send(t.fd, t.waiting.data(), t.waiting.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : write(t.fd, t.waiting.data(), t.waiting.size());
        if (n > 0) {
            t.waiting.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            lose(t, n < 0 ? errno : 0);
        }
    }
    return !t.lost;
}

void put(Timeline& t, const std::string& line) {
    if (t.lost || t.fd < 0) return;
    if (t.waiting.size() + line.size() + 1 > TIMELINE_BUFFER) {
        if (t.dropped++ == 0) {
            std::fprintf(stderr, "tesmarak: the timeline's reader is not keeping up; lines are dropped until it does\n");
        }
    } else {
        t.waiting += line;
        t.waiting += '\n';
    }
    send_waiting(t);
}

void emit(Timeline& t, TimelineEvent::Kind kind, int64_t frame, const PlayerPosition& at, int value) {
    if (t.lost || t.fd < 0) return;
    TimelineEvent e;
    e.kind = kind;
    e.frame = frame;
    e.seconds = static_cast<double>(at.frame) / PLAYER_RATE;
    e.order = at.order < 0 ? 0 : at.order;
    e.row = at.order < 0 ? 0 : at.row;
    e.value = value;
    put(t, timeline_json(e));
}

}  // namespace

Timeline::~Timeline() {
    if (own_fd) close(fd);
}

void timeline_open(Timeline& t, int fd) {
    t.fd = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0) return;  // written as it comes; a failure is reported on the first line
    if (S_ISSOCK(st.st_mode)) {
        t.socket = true;
    } else if (S_ISFIFO(st.st_mode)) {
        // A description of the pipe of the program's own: O_NONBLOCK on the caller's would reach
        // every process that shares it.
        const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own >= 0) {
            t.fd = own;
            t.own_fd = true;
        }
    }
}

void timeline_frame_shown(Timeline& t, int64_t frame, int scene) {
    if (scene != t.scene) {
        emit(t, TimelineEvent::SCENE, frame, player_position(), scene);
    } else if (!t.waiting.empty()) {
        send_waiting(t);
    }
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
        pollfd out{t.fd, POLLOUT, 0};
        poll(&out, 1, 50);
        send_waiting(t);
        if (t.waiting.size() != before) last_progress = Clock::now();
    }
    if (!t.lost && !t.waiting.empty()) {
        t.dropped += std::count(t.waiting.begin(), t.waiting.end(), '\n');
        t.waiting.clear();
    }
    if (t.dropped > 0) {
        std::fprintf(stderr, "tesmarak: %lld timeline lines were dropped: the reader did not take them\n",
                     static_cast<long long>(t.dropped));
    }
    if (t.own_fd) close(t.fd);
    t.own_fd = false;
    t.fd = -1;
}

}  // namespace tesmarak
