#include "host/os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tesmarak {

PathKind path_kind(const std::string& path) {
    struct stat st {};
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
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {  // a lower one was closed too and took it: put it in place
            dup2(opened, fd);
            close(opened);
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

bool video_capture_available() { return true; }

}  // namespace tesmarak
