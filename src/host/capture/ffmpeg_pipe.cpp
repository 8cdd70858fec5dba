#include "host/capture/ffmpeg_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tesmarak {
namespace {

constexpr int CHILD_AUDIO_FD = 3;
constexpr int FIRST_PRIVATE_FD = 10;       // our pipe ends are moved above the child's 0 to 3
constexpr int PIPE_CAPACITY = 1 << 20;     // asked for: about 7 raw frames in flight
constexpr std::size_t COMPACT_AT = 1 << 20;  // drop audio already sent once this much has gone

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Moves a descriptor above FIRST_PRIVATE_FD with close-on-exec set.
int move_up(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD);
    close(fd);
    return moved;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::size_t audio_left(const EncoderPipe& p) { return p.audio_pending.size() - p.audio_sent; }

// Writes what the pipe takes now; false on a real error.
bool write_some(int fd, const uint8_t* bytes, std::size_t size, std::size_t& written, std::string& error) {
    written = 0;
    const ssize_t n = write(fd, bytes, size);
    if (n >= 0) {
        written = static_cast<std::size_t>(n);
        return true;
    }
    if (errno == EAGAIN || errno == EINTR) return true;
    error = errno == EPIPE ? "the encoder stopped reading its input" : system_error("writing to the encoder");
    return false;
}

bool send_audio_now(EncoderPipe& p, std::string& error) {
    std::size_t written = 0;
    if (audio_left(p) == 0) return true;
    if (!write_some(p.audio_fd, p.audio_pending.data() + p.audio_sent, audio_left(p), written, error)) return false;
    p.audio_sent += written;
    if (p.audio_sent == p.audio_pending.size()) {
        p.audio_pending.clear();
        p.audio_sent = 0;
    } else if (p.audio_sent >= COMPACT_AT) {
        p.audio_pending.erase(p.audio_pending.begin(), p.audio_pending.begin() + static_cast<std::ptrdiff_t>(p.audio_sent));
        p.audio_sent = 0;
    }
    return true;
}

// Waits until the video bytes are all written and, with drain_audio, the queued audio too.
bool pump(EncoderPipe& p, const uint8_t* video, std::size_t video_size, bool drain_audio, std::string& error) {
    while (video_size > 0 || (drain_audio && audio_left(p) > 0)) {
        pollfd fds[2];
        nfds_t n = 0;
        int video_slot = -1, audio_slot = -1;
        if (video_size > 0) {
            video_slot = static_cast<int>(n);
            fds[n++] = {p.video_fd, POLLOUT, 0};
        }
        if (audio_left(p) > 0) {
            audio_slot = static_cast<int>(n);
            fds[n++] = {p.audio_fd, POLLOUT, 0};
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            error = system_error("waiting for the encoder");
            return false;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                error = "the encoder stopped reading its input";
                return false;
            }
        }
        if (video_slot >= 0 && (fds[video_slot].revents & POLLOUT)) {
            std::size_t written = 0;
            if (!write_some(p.video_fd, video, video_size, written, error)) return false;
            video += written;
            video_size -= written;
        }
        if (audio_slot >= 0 && (fds[audio_slot].revents & POLLOUT) && !send_audio_now(p, error)) return false;
    }
    return true;
}

}  // namespace

std::string find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string full = (end == start ? std::string(".") : dirs.substr(start, end - start)) + "/" + program;
        struct stat st {};
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return "";
}

bool encoder_start(EncoderPipe& p, const std::string& program, const std::vector<std::string>& arguments,
                   std::string& error) {
    // A child that goes away must show as EPIPE on a write, not end this process.
    signal(SIGPIPE, SIG_IGN);
    int video[2], audio[2];
    if (pipe2(video, O_CLOEXEC) != 0) {
        error = system_error("cannot make a pipe");
        return false;
    }
    if (pipe2(audio, O_CLOEXEC) != 0) {
        error = system_error("cannot make a pipe");
        close(video[0]);
        close(video[1]);
        return false;
    }
    for (int* fd : {&video[0], &video[1], &audio[0], &audio[1]}) *fd = move_up(*fd);
    fcntl(video[1], F_SETPIPE_SZ, PIPE_CAPACITY);  // a smaller pipe only costs more wake-ups
    fcntl(audio[1], F_SETPIPE_SZ, PIPE_CAPACITY);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, video[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, audio[0], CHILD_AUDIO_FD);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&p.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(video[0]);
    close(audio[0]);
    if (failed != 0) {
        close(video[1]);
        close(audio[1]);
        p.pid = -1;
        error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    p.video_fd = video[1];
    p.audio_fd = audio[1];
    fcntl(p.video_fd, F_SETFL, O_NONBLOCK);
    fcntl(p.audio_fd, F_SETFL, O_NONBLOCK);
    p.audio_pending.clear();
    p.audio_sent = 0;
    p.program = program;
    return true;
}

bool encoder_write_audio(EncoderPipe& p, const void* bytes, std::size_t size, std::string& error) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    p.audio_pending.insert(p.audio_pending.end(), b, b + size);
    return send_audio_now(p, error);
}

bool encoder_write_video(EncoderPipe& p, const void* bytes, std::size_t size, std::string& error) {
    return pump(p, static_cast<const uint8_t*>(bytes), size, false, error);
}

bool encoder_finish(EncoderPipe& p, std::string& error) {
    bool ok = true;
    // The video ends first: the encoder may wait for the end of one input before reading the other.
    close_fd(p.video_fd);
    if (!pump(p, nullptr, 0, true, error)) ok = false;
    close_fd(p.audio_fd);
    if (p.pid < 0) return false;
    int status = 0;
    while (waitpid(p.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = system_error("waiting for the encoder");
            p.pid = -1;
            return false;
        }
    }
    p.pid = -1;
    if (ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        error = WIFEXITED(status) ? p.program + " failed with status " + std::to_string(WEXITSTATUS(status))
                                  : p.program + " ended by signal " + std::to_string(WTERMSIG(status));
        ok = false;
    }
    return ok;
}

void encoder_abandon(EncoderPipe& p) {
    close_fd(p.video_fd);
    close_fd(p.audio_fd);
    if (p.pid > 0) {
        kill(p.pid, SIGTERM);
        int status = 0;
        while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    p.pid = -1;
}

}  // namespace tesmarak
