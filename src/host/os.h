// The host's calls that differ between operating systems, one file for each: os_posix.cpp and
// os_windows.cpp. Paths are UTF-8 on both (on Windows the wide calls take them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tesmarak {

enum class PathKind { MISSING, FILE, DIRECTORY, LINK, OTHER };

// What `path` names, a link never followed; MISSING when nothing has the name.
PathKind path_kind(const std::string& path);

// Creates the directory `path` (its parent must exist); false with errno set when it cannot.
bool make_directory(const std::string& path);

// Creates `path` as a new file open for writing, in binary mode, not inherited by child
// processes, never through a link: anything with the name already, a dangling link too, makes
// it fail. The descriptor, or -1 with errno set.
int open_new_file(const std::string& path);

// Writes all of `bytes` at `offset` in the file; the position where the next write() goes stays.
bool write_at(int fd, const void* bytes, std::size_t size, int64_t offset);

// `handler` gets SIGINT for Ctrl+C, SIGTERM and SIGHUP as they come (on Windows: Ctrl+C,
// Ctrl+Break and the console window closing, as SIGINT); interrupted calls are restarted.
void catch_stop_signals(void (*handler)(int));

// Before anything opens a file: standard input, output and error closed by the caller are
// opened on the null device (so the next file opened cannot take their number and receive what
// the program prints), a write to a closed pipe or past the file-size limit fails (and is
// reported as any write error) instead of ending the process, and standard output writes its
// lines as they are (LF, no CR added).
void prepare_standard_streams();

// The threads a capture may take, at most `threads`, under an address-space limit (ulimit -v),
// where each thread's stack counts in full: no more than fill half of the limit, two a count (a
// PNG worker or the encoder's writer, and a render thread), leaving the rest to its memory; and
// then all threads share one arena of the C library's allocator, which otherwise reserves 64 MB
// of address space for each thread's own and leaves other allocations to fail at random.
// Without the limit, the count as asked.
int threads_within_address_space(int threads);

// Lines into `fd` that never hold up the caller: for a pipe or FIFO a non-blocking descriptor of
// the program's own (O_NONBLOCK on the caller's would reach every process that shares it), for a
// socket non-blocking sends (`socket` set); files, terminals and consoles are written as they
// come. The descriptor to write to: `fd` itself, or one of the program's own that
// close_descriptor closes.
int open_non_blocking(int fd, bool& socket);
// Writes what the output takes now: the bytes written, 0 when it takes nothing now, -1 on failure
// (errno set).
long write_now(int fd, bool socket, const void* bytes, std::size_t size);
// Waits up to `milliseconds` for the output to take more.
void wait_writable(int fd, int milliseconds);
void close_descriptor(int fd);

// Whether video captures through the encoder are in this build (not on Windows).
bool video_capture_available();

// Removes the unfinished video this program created through `fd`, under whatever name it has now,
// and nothing else: a file that took its name meanwhile stays. Returns what was done, for the
// message. (The name is checked against the open file just before it goes, as close as the
// system allows without removing by descriptor.)
std::string remove_own_file(int fd, const std::string& path);

}  // namespace tesmarak
