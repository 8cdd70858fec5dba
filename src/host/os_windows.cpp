#include "host/os.h"

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace tesmarak {
namespace {

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

void (*stop_handler)(int) = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    stop_handler(SIGINT);
    return TRUE;
}

}  // namespace

PathKind path_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return PathKind::MISSING;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::LINK;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::DIRECTORY;
    return PathKind::FILE;
}

bool make_directory(const std::string& path) { return _wmkdir(wide(path).c_str()) == 0; }

// CREATE_NEW semantics: the name must be free, a link of any kind too.
int open_new_file(const std::string& path) {
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// The file has one writer, so moving its position there and back is safe.
bool write_at(int fd, const void* bytes, std::size_t size, int64_t offset) {
    const int64_t position = _lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, INT_MAX));
        const int n = _write(fd, static_cast<const char*>(bytes) + done, chunk);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return _lseeki64(fd, position, SEEK_SET) == position && done == size;
}

void catch_stop_signals(void (*handler)(int)) {
    stop_handler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    signal(SIGTERM, handler);
}

void prepare_standard_streams() { _setmode(_fileno(stdout), _O_BINARY); }

// Windows has no address-space limit of this kind: the count as asked.
int threads_within_address_space(int threads) { return threads; }

// Consoles, files and pipes are written as they come.
int open_non_blocking(int fd, bool& socket) {
    socket = false;
    return fd;
}

long write_now(int fd, bool, const void* bytes, std::size_t size) {
    const int n = _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0 || size == 0) return n > 0 ? n : 0;
    if (n == 0) errno = 0;
    return -1;
}

void wait_writable(int, int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

void close_descriptor(int fd) { _close(fd); }

bool video_capture_available() { return false; }

// Only an unfinished video is removed this way, and this build makes none.
std::string remove_own_file(int, const std::string& path) { return path + " was left as it is"; }

}  // namespace tesmarak
