// The program started from outside as a user, a terminal or a hostile file system would: in a
// scratch folder, with descriptors closed or redirected, a file-size limit, its own process group,
// limits on its tasks and address space.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tesmarak::testing {

namespace fs = std::filesystem;

// A fresh, empty folder for one test under the build's tests/hardening/work.
fs::path work_dir(const std::string& name);

struct ProgramStart {
    ProgramStart(fs::path folder, std::vector<std::string> args) : cwd(std::move(folder)), arguments(std::move(args)) {}
    fs::path cwd;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program
    std::vector<int> closed;        // descriptors closed before the start
    std::string stdout_path;        // "" : cwd/stdout.txt; the program's standard output
    long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored (a full disk)
    bool file_size_signal = false;  // with the limit, SIGXFSZ left to its default (ending the process)
    bool own_group = false;         // a process group of its own, as a terminal's job
    std::string join_cgroup;        // a cgroup.procs file the program joins before it starts
    long task_limit = -1;           // RLIMIT_NPROC (counts every task of the user)
    long address_space_limit = -1;  // RLIMIT_AS in bytes
};

// A limit on the tasks (processes and threads) the program may have: a pids cgroup of the test's
// own (cgroup v2 or v1, as root), else RLIMIT_NPROC over the user's tasks (not as root, whom it
// does not hold). Removed again at the end of the test.
class TaskLimit {
public:
    explicit TaskLimit(int tasks);
    ~TaskLimit();
    TaskLimit(const TaskLimit&) = delete;
    TaskLimit& operator=(const TaskLimit&) = delete;
    // Sets the limit on a start; false (with the reason) where the machine offers none.
    bool apply(ProgramStart& start) const;
    const std::string& reason() const { return why_not; }

private:
    int allowed;
    std::string cgroup;  // the folder made, or ""
    std::string why_not;
};

// The program with its stderr in cwd/stderr.txt (unless 2 is closed).
pid_t start_program(const ProgramStart& start);

// The wait status, or -1 when it did not end in time (it is then killed, with its group).
int wait_for_status(pid_t child, std::chrono::milliseconds limit);
// The exit status of a normal exit, or -1 for a kill or a time-out.
int wait_for_exit(pid_t child, std::chrono::milliseconds limit);

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit);
unsigned long wait_for_window(pid_t child);
std::string read_text(const fs::path& path);
// The program's own lines of a stderr file: a sanitizer build adds the leak checker's summary of
// the suppressions it used at exit (a real report ends the program with an error status instead).
std::string program_lines(const fs::path& path);
// The PIDs of `parent`'s children (the encoder of a video capture).
std::vector<pid_t> children_of(pid_t parent);

// The WAV's header against its length: the frames the header says, or -1 when they differ.
long wav_frames_if_consistent(const fs::path& wav);
// The number of frame_NNNNNN.png files from frame 0 on without a gap.
int count_frames(const fs::path& dir);

}  // namespace tesmarak::testing
