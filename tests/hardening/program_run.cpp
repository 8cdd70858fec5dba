/*
 * Forks and runs the program under test in a scratch folder, waits for it with a deadline, and
 * reads back what it left behind. A test fills a ProgramStart, may let TaskLimit::apply add a task
 * limit to it, and passes it to start_program, which sets everything up between fork and execv so
 * that the test process itself stays unchanged. The pid then goes to the wait functions, which
 * poll and reap it. The TaskLimit must outlive the program, because its destructor removes the
 * cgroup folder the program runs in.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/xvfb.h"

namespace tesmarak::testing {

using namespace std::chrono_literals;

// Whatever an earlier run left under the same name is deleted first, so a test that reuses one
// name must read its results before calling this again.
fs::path work_dir(const std::string& name) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "hardening" / "work" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

pid_t start_program(const ProgramStart& start) {
    // The child opens this path after its chdir, so a relative stdout_path is resolved against
    // cwd.
    const std::string out = start.stdout_path.empty() ? (start.cwd / "stdout.txt").string() : start.stdout_path;
    const pid_t child = ::fork();
    if (child == 0) {
        if (start.own_group) ::setpgid(0, 0);
        if (::chdir(start.cwd.c_str()) != 0) ::_exit(126);
        const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int stdout_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 126 marks a failed setup and 127 a failed execv, which keeps both apart from the
        // status 1 the tests expect of the program.
        if (err < 0 || stdout_fd < 0) ::_exit(126);
        ::dup2(stdout_fd, 1);
        ::dup2(err, 2);
        ::close(err);
        ::close(stdout_fd);
        // Closing comes after the opens and dup2 calls: open returns the lowest free number, so
        // closing 0, 1 or 2 earlier would let an output file take that slot.
        for (const int fd : start.closed) ::close(fd);
        for (const auto& [name, value] : start.environment) ::setenv(name.c_str(), value.c_str(), 1);
        // Resource limits and an ignored signal both survive execv, so they hold for the program.
        // A limit of 0 is a real limit; a negative value means none.
        if (start.file_size_limit >= 0) {
            ::signal(SIGXFSZ, start.file_size_signal ? SIG_DFL : SIG_IGN);  // SIG_IGN: fails as on a full disk
            const rlimit limit{static_cast<rlim_t>(start.file_size_limit), static_cast<rlim_t>(start.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Writing "0" to cgroup.procs moves the writing process itself. Done before execv, it
        // makes the program's threads count from the first one, and a failed join ends the child
        // rather than running it without the limit.
        if (!start.join_cgroup.empty()) {
            const int procs = ::open(start.join_cgroup.c_str(), O_WRONLY);
            if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(126);
            ::close(procs);
        }
        if (start.task_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(start.task_limit), static_cast<rlim_t>(start.task_limit)};
            ::setrlimit(RLIMIT_NPROC, &limit);
        }
        if (start.address_space_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(start.address_space_limit), static_cast<rlim_t>(start.address_space_limit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv = {const_cast<char*>(TESMARAK_PROGRAM)};
        for (const std::string& a : start.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TESMARAK_PROGRAM, argv.data());
        ::_exit(127);
    }
    return child;
}

int wait_for_status(pid_t child, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        std::this_thread::sleep_for(10ms);
    }
    // The children are looked up before the child is killed, since its /proc entry goes away with
    // it and they would then have another parent.
    for (const pid_t grandchild : children_of(child)) ::kill(grandchild, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

int wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
    const int status = wait_for_status(child, limit);
    // For example, exit(1) gives wait status 256 and returns 1, while death by SIGKILL gives
    // status 9 and returns -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True means that the file exists, not that it is completely written. A limit of zero returns
// false without looking.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

unsigned long wait_for_window(pid_t child) {
    return testing::find_program_window(
        [child] {
            int status = 0;
            // A true answer has also reaped the child, so a later waitpid on that pid fails.
            return ::waitpid(child, &status, WNOHANG) == child;
        },
        300);
}

namespace {

// The folder of this process's pids cgroup: v2's unified hierarchy when it offers the pids
// controller to the cgroups below ours, else v1's pids hierarchy; "" when neither is there.
std::string own_pids_cgroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string v1, v2;
    for (std::string line; std::getline(in, line);) {
        // A v2 line such as "0::/a" gives "/a"; a v1 line such as "4:pids:/a" gives the same
        // through the six characters of ":pids:".
        if (line.rfind("0::", 0) == 0) v2 = line.substr(3);
        const std::size_t at = line.find(":pids:");
        if (at != std::string::npos) v1 = line.substr(at + 6);
    }
    // The root path "/" is dropped so that appending a file name does not give a double slash.
    const std::string unified = "/sys/fs/cgroup" + (v2 == "/" ? "" : v2);
    if (!v2.empty() && read_text(unified + "/cgroup.subtree_control").find("pids") != std::string::npos) return unified;
    const std::string legacy = "/sys/fs/cgroup/pids" + (v1 == "/" ? "" : v1);
    if (!v1.empty() && fs::exists(legacy + "/cgroup.procs")) return legacy;
    return "";
}

// The tasks (threads included) of this user now, as RLIMIT_NPROC counts them.
long tasks_of_user(uid_t uid) {
    long tasks = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        long threads = 0;
        bool mine = false;
        while (std::getline(status, line)) {
            // The first number on the Uid line is the real user ID. An entry with no readable
            // status file leaves mine false and adds nothing.
            if (line.rfind("Uid:", 0) == 0) mine = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
            if (line.rfind("Threads:", 0) == 0) threads = std::strtol(line.c_str() + 8, nullptr, 10);
        }
        if (mine) tasks += threads;
    }
    return tasks;
}

}  // namespace

// Afterwards either cgroup is set, or why_not is set, or, when not root, both are empty and apply
// falls back to RLIMIT_NPROC.
TaskLimit::TaskLimit(int tasks) : allowed(tasks) {
    if (::geteuid() != 0) return;  // RLIMIT_NPROC at each start
    const std::string base = own_pids_cgroup();
    if (base.empty()) {
        why_not = "no pids cgroup controller to limit the program's tasks (as root, RLIMIT_NPROC does not hold)";
        return;
    }
    const std::string folder = base + "/tesmarak-test-" + std::to_string(::getpid());
    std::error_code ec;
    fs::create_directory(folder, ec);
    std::ofstream(folder + "/pids.max") << tasks << "\n";
    // Reading the limit back catches a write the kernel refused, as the stream's own state is not
    // looked at: 12 tasks must read as "12" and a newline.
    if (ec || read_text(folder + "/pids.max") != std::to_string(tasks) + "\n") {
        why_not = "cannot make the pids cgroup " + folder + (ec ? ": " + ec.message() : "");
        ::rmdir(folder.c_str());
        return;
    }
    cgroup = folder;
}

TaskLimit::~TaskLimit() {
    if (cgroup.empty()) return;
    // The last tasks leave a moment after their parent has reaped them.
    for (int attempt = 0; attempt < 100 && ::rmdir(cgroup.c_str()) != 0 && errno == EBUSY; ++attempt) {
        // At most 100 waits of 50 ms, about 5 seconds; an error other than EBUSY ends the loop at
        // once.
        std::this_thread::sleep_for(50ms);
    }
}

// The RLIMIT_NPROC fallback is a snapshot: with 200 tasks counted and 12 allowed, the limit
// becomes 212. Call it just before the start, since tasks the user gains in between use up the
// allowance.
bool TaskLimit::apply(ProgramStart& start) const {
    if (!cgroup.empty()) {
        start.join_cgroup = cgroup + "/cgroup.procs";
        return true;
    }
    if (::geteuid() == 0) return false;
    // The program's own tasks beyond the ones of the user there are now (the test's own included).
    start.task_limit = tasks_of_user(::geteuid()) + allowed;
    return true;
}

// A file that cannot be opened reads as an empty string, which the cgroup checks above rely on.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string program_lines(const fs::path& path) {
    std::ifstream in(path);
    std::string lines, line;
    while (std::getline(in, line)) {
        if (line.rfind("tesmarak", 0) == 0 || line.rfind("capture:", 0) == 0) lines += line + "\n";
    }
    return lines;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> pids;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// The header is taken as 44 bytes with 4 bytes per frame. With 400 data bytes, the RIFF size must
// be 436 and the file 444 bytes long, which gives 100 frames.
long wav_frames_if_consistent(const fs::path& wav) {
    const std::string bytes = read_text(wav);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return -1;
    auto u32 = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    const uint32_t data = u32(40);
    if (u32(4) != 36 + data || bytes.size() != 44 + static_cast<std::size_t>(data) || data % 4 != 0) return -1;
    return static_cast<long>(data / 4);
}

// Counting stops at the first gap: frames 0, 1 and 3 give 2, and an empty folder gives 0.
int count_frames(const fs::path& dir) {
    int frames = 0;
    char name[32];
    for (;; ++frames) {
        std::snprintf(name, sizeof name, "frame_%06d.png", frames);
        if (!fs::exists(dir / name)) return frames;
    }
}

}  // namespace tesmarak::testing
