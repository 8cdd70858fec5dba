/*
 * Wraps Linux system calls for files, signals, standard streams, thread limits and output that
 * must not block. No variables are kept between calls; what lasts is process-wide: signal
 * dispositions, descriptors 0 to 2 and the allocator's arena limit. For output, the descriptor and
 * `socket` flag from open_non_blocking go on to write_now, and a result of 0 there is the cue for
 * wait_writable and another try. Failures are mostly reported through errno, so callers read it
 * before making another call.
 */
#include "host/os.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace tesmarak {

PathKind path_kind(const std::string& path) {
    struct stat st {};
    // Any lstat failure counts as MISSING; errno still tells ENOENT from, say, a directory that
    // may not be searched.
    if (lstat(path.c_str(), &st) != 0) return PathKind::MISSING;
    if (S_ISLNK(st.st_mode)) return PathKind::LINK;
    if (S_ISDIR(st.st_mode)) return PathKind::DIRECTORY;
    if (S_ISREG(st.st_mode)) return PathKind::FILE;
    return PathKind::OTHER;
}

bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

int open_new_file(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_at(int fd, const void* bytes, std::size_t size, int64_t offset) {
    // A single pwrite: a short count returns false just as an error does.
    return pwrite(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

void catch_stop_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void prepare_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free number, and going upwards from 0 that is normally `fd`
        // itself. Without O_CLOEXEC, child processes inherit the null device too.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {  // a lower one was closed too and took it: put it in place
            dup2(opened, fd);
            close(opened);
        }
    }
    // Ignored, these signals become EPIPE and EFBIG from the write itself.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);  // the encoder inherits it too
}

int threads_within_address_space(int threads) {
    rlimit space{}, stack{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return threads;
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
    constexpr rlim_t DEFAULT_STACK = rlim_t{8} << 20;  // glibc's stack size where RLIMIT_STACK is unlimited
    const rlim_t per_thread =
        getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur > 0 ? stack.rlim_cur
                                                                                                      : DEFAULT_STACK;
    // With a 1 GiB limit and 8 MiB stacks: 512 MiB / 16 MiB = 32 threads. A tiny limit gives 0,
    // which the clamp raises to 1; `threads` must be at least 1 for its bounds to hold.
    const rlim_t fit = space.rlim_cur / 2 / (2 * per_thread);
    return static_cast<int>(std::clamp<rlim_t>(fit, 1, static_cast<rlim_t>(threads)));
}

int open_non_blocking(int fd, bool& socket) {
    socket = false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return fd;  // written as it comes; a failure shows on the first write
    if (S_ISSOCK(st.st_mode)) {
        socket = true;
    } else if (S_ISFIFO(st.st_mode)) {
        // Reopening through /proc makes a new open file description with its own flags; a dup
        // would share O_NONBLOCK with the original.
        const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own >= 0) return own;
    }
    return fd;
}

long write_now(int fd, bool socket, const void* bytes, std::size_t size) {
    for (;;) {
        const ssize_t n = socket ? send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, bytes, size);
        // Zero bytes taken from a non-empty request is a failure with errno 0, so a caller that
        // retries on 0 cannot loop forever.
        if (n >= 0) return n > 0 ? static_cast<long>(n) : (size == 0 ? 0 : (errno = 0, -1));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

void wait_writable(int fd, int milliseconds) {
    pollfd out{fd, POLLOUT, 0};
    // Ready, timed out or interrupted by a signal all return alike; only the next write_now tells.
    poll(&out, 1, milliseconds);
}

void close_descriptor(int fd) { close(fd); }

bool video_capture_available() { return true; }

namespace {
// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

std::string remove_own_file(int fd, const std::string& path) {
    struct stat own {}, named {};
    if (fstat(fd, &own) != 0) return "the unfinished " + path + " could not be removed: " + std::strerror(errno);
    // While `fd` is open its inode cannot be reused, so a match proves the name is this file.
    if (lstat(path.c_str(), &named) == 0 && same_file(own, named)) {
        return unlink(path.c_str()) == 0 ? "the unfinished " + path + " was removed"
                                         : "the unfinished " + path + " could not be removed: " + std::strerror(errno);
    }
    std::string said = access(path.c_str(), F_OK) == 0 || errno != ENOENT
                           ? path + " is no longer the file this capture wrote and was left alone"
                           : path + " was moved away";
    // Where the file is now, as the system names the open descriptor.
    char now[PATH_MAX + 1];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), now, PATH_MAX);
    // With no links left there is no name to remove. readlink adds no terminator, hence the spare
    // byte in `now`.
    if (n <= 0 || own.st_nlink == 0) return said + "; the unfinished video was already gone";
    now[n] = '\0';
    if (lstat(now, &named) == 0 && same_file(own, named)) {
        return unlink(now) == 0 ? said + "; the unfinished video, moved to " + now + ", was removed"
                                : said + "; the unfinished video, moved to " + now + ", could not be removed: " +
                                      std::strerror(errno);
    }
    return said + "; the unfinished video could not be found to remove it";
}


}  // namespace tesmarak
