#include "host/capture/ffmpeg_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/stop_signals.h"

extern char** environ;

namespace tesmarak {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int CHILD_OUTPUT_FD = 4;
constexpr int FIRST_PRIVATE_FD = 10;    // our pipe ends are moved above the child's 0 to 4
constexpr int PIPE_CAPACITY = 1 << 20;  // asked for: about 4 raw frames in flight
constexpr std::size_t MESSAGES_KEPT = 4096;
constexpr int POLL_MS = 100;
// How long the encoder may take nothing before it counts as stuck: once it was stopped by a
// signal, after it reported an error, after a stop signal to this program, and otherwise (it
// never needs a second for one frame, even at the largest size).
constexpr auto STALL_WHEN_STOPPED = 200ms;
constexpr auto STALL_AFTER_ERROR = 1s;
constexpr auto STALL_AFTER_SIGNAL = 2s;
constexpr auto STALL = 4s;
// How long the encoder may take to finish its file once its inputs have ended.
constexpr auto FINISH_AFTER_ERROR = 2s;
constexpr auto FINISH = 60s;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Moves a descriptor above FIRST_PRIVATE_FD with close-on-exec set.
int move_up(int fd) {
    // Takes the lowest free number from 10 up, so no dup2 onto 0 to 4 in the child can overwrite a
    // pipe end that a later dup2 still has to copy.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD);
    close(fd);
    return moved;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    // The -1 makes a second call harmless: encoder_finish closes descriptors that encoder_abandon
    // then goes over again.
    fd = -1;
}

// Keeps what the child wrote on stderr so far.
void read_messages(EncoderPipe& p) {
    char buffer[4096];
    while (p.error_fd >= 0) {
        const ssize_t n = read(p.error_fd, buffer, sizeof buffer);
        if (n > 0) {
            // Past the limit the bytes are still read and dropped, because a full stderr pipe
            // would block the encoder.
            if (p.messages.size() < MESSAGES_KEPT) p.messages.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // End of file: no one holds the write end any more. Kept open, the descriptor would make
        // each later poll return at once.
        if (n == 0) close_fd(p.error_fd);
        return;  // EAGAIN: nothing more for now
    }
}

std::string first_message(const EncoderPipe& p) {
    const std::size_t start = p.messages.find_first_not_of(" \r\n");
    if (start == std::string::npos) return "";
    // Without a line end the second find gives npos, and the huge length makes substr take the
    // rest. "\n  Bad codec\nmore" starts at 3 and yields "Bad codec".
    return p.messages.substr(start, p.messages.find_first_of("\r\n", start) - start);
}

// Whether the child has ended (its status kept); notes whether it is stopped meanwhile.
bool child_ended(EncoderPipe& p) {
    if (p.status >= 0) return true;
    if (p.pid <= 0) return false;
    int status = 0;
    while (waitpid(p.pid, &status, WNOHANG | WUNTRACED | WCONTINUED) == p.pid) {
        if (WIFSTOPPED(status)) {
            p.stopped = true;
        } else if (WIFCONTINUED(status)) {
            p.stopped = false;
        } else {
            p.status = status;
            p.pid = -1;
            return true;
        }
    }
    return false;
}

// What went wrong, from the child's status and messages.
std::string failure(EncoderPipe& p, const char* what) {
    read_messages(p);
    std::string text;
    if (p.status >= 0 && WIFEXITED(p.status)) {
        text = "the encoder (" + p.program + ") failed with status " + std::to_string(WEXITSTATUS(p.status));
    } else if (p.status >= 0) {
        text = "the encoder (" + p.program + ") was ended by signal " + std::to_string(WTERMSIG(p.status)) + " (" +
               strsignal(WTERMSIG(p.status)) + ")";
    } else if (p.stopped) {
        text = "the encoder (" + p.program + ") was stopped by a signal and took nothing more";
    } else {
        text = "the encoder (" + p.program + ") " + what;
    }
    const std::string message = first_message(p);
    return message.empty() ? text : text + ": " + message;
}

// Writes what the pipe takes now; false on a real error.
bool write_some(EncoderPipe& p, int fd, const uint8_t* bytes, std::size_t size, std::size_t& written,
                std::string& error) {
    written = 0;
    const ssize_t n = write(fd, bytes, size);
    if (n >= 0) {
        written = static_cast<std::size_t>(n);
        return true;
    }
    // A full pipe is no error: the result is true with `written` at 0, so callers judge progress
    // by `written`.
    if (errno == EAGAIN || errno == EINTR) return true;
    if (errno == EPIPE) {
        // The pipe breaks a little before the child can be reaped. Waiting up to 20 x 10 ms lets
        // the error name its exit status or signal.
        for (int i = 0; i < 20 && !child_ended(p); ++i) std::this_thread::sleep_for(10ms);  // for its status
        error = failure(p, "stopped reading its input");
    } else {
        error = system_error("writing to the encoder");
    }
    return false;
}

// Whether the encoder has taken nothing for longer than it may.
bool stalled(const EncoderPipe& p, Clock::time_point last_progress) {
    const auto idle = Clock::now() - last_progress;
    return (p.stopped && idle > STALL_WHEN_STOPPED) || (!p.messages.empty() && idle > STALL_AFTER_ERROR) ||
           (stop_requested() && idle > STALL_AFTER_SIGNAL) || idle > STALL;
}

// Waits until the bytes are all written.
bool pump(EncoderPipe& p, const uint8_t* bytes, std::size_t size, std::string& error) {
    Clock::time_point last_progress = Clock::now();
    while (size > 0) {
        std::size_t written = 0;
        if (!write_some(p, p.input_fd, bytes, size, written, error)) return false;
        bytes += written;
        size -= written;
        if (written > 0) {
            last_progress = Clock::now();
            continue;
        }
        pollfd fds[2] = {{p.input_fd, POLLOUT, 0}, {p.error_fd, POLLIN, 0}};
        const int ready = poll(fds, p.error_fd >= 0 ? 2 : 1, POLL_MS);
        if (ready < 0 && errno != EINTR) {
            error = system_error("waiting for the encoder");
            return false;
        }
        read_messages(p);
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            for (int i = 0; i < 20 && !child_ended(p); ++i) std::this_thread::sleep_for(10ms);  // for its status
            error = failure(p, "stopped reading its input");
            return false;
        }
        if (fds[0].revents & POLLOUT) continue;
        if (child_ended(p)) {
            error = failure(p, "ended");
            return false;
        }
        if (stalled(p, last_progress)) {  // nothing taken, or only its messages keep coming
            error = failure(p, "stopped reading its input");
            return false;
        }
    }
    return true;
}

}  // namespace

std::string find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= visits an empty last entry, which stands for the current directory: for "/usr/bin:"
    // (9 characters) the second round has start = end = 9 and tries "./" + program.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string full = (end == start ? std::string(".") : dirs.substr(start, end - start)) + "/" + program;
        struct stat st {};
        // Directories can pass X_OK too, hence the test for a regular file.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return "";
}

bool encoder_start(EncoderPipe& p, const std::string& program, const std::vector<std::string>& arguments,
                   int output_fd, std::string& error) {
    // A child that goes away must show as EPIPE on a write, not end this process.
    signal(SIGPIPE, SIG_IGN);
    int input[2], messages[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        error = system_error("cannot make a pipe");
        return false;
    }
    if (pipe2(messages, O_CLOEXEC) != 0) {
        error = system_error("cannot make a pipe");
        close(input[0]);
        close(input[1]);
        return false;
    }
    for (int* fd : {&input[0], &input[1], &messages[0], &messages[1]}) *fd = move_up(*fd);
    const int output = fcntl(output_fd, F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD);
    fcntl(input[1], F_SETPIPE_SZ, PIPE_CAPACITY);  // a smaller pipe only costs more wake-ups

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, messages[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, CHILD_OUTPUT_FD);
    // Its own process group, away from the terminal's signals, with the signals' usual actions
    // (this program ignores SIGPIPE, which a child would inherit).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&p.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int fd : {input[0], messages[1], output}) close(fd);
    if (failed != 0) {
        for (int fd : {input[1], messages[0]}) close(fd);
        p.pid = -1;
        error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    p.input_fd = input[1];
    p.error_fd = messages[0];
    for (int fd : {p.input_fd, p.error_fd}) fcntl(fd, F_SETFL, O_NONBLOCK);
    p.stopped = false;
    p.program = program;
    p.messages.clear();
    p.status = -1;
    return true;
}

bool encoder_write(EncoderPipe& p, const void* bytes, std::size_t size, std::string& error) {
    return pump(p, static_cast<const uint8_t*>(bytes), size, error);
}

bool encoder_finish(EncoderPipe& p, std::string& error) {
    close_fd(p.input_fd);
    bool ok = true;
    const Clock::time_point start = Clock::now();
    while (ok && !child_ended(p)) {
        pollfd fd{p.error_fd, POLLIN, 0};
        poll(&fd, p.error_fd >= 0 ? 1 : 0, POLL_MS);
        read_messages(p);
        const auto waited = Clock::now() - start;
        if (waited > FINISH || (!p.messages.empty() && waited > FINISH_AFTER_ERROR) || p.stopped) {
            error = failure(p, "did not finish its file");
            ok = false;
        }
    }
    if (!ok) {
        encoder_abandon(p);
        return false;
    }
    read_messages(p);
    close_fd(p.error_fd);
    if (!(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0)) {
        error = failure(p, "failed");
        return false;
    }
    return true;
}

void encoder_abandon(EncoderPipe& p) {
    close_fd(p.input_fd);
    close_fd(p.error_fd);
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        int status = 0;
        while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
        }
        p.status = status;
    }
    p.pid = -1;
}

}  // namespace tesmarak
