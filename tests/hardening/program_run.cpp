#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace tesmarak::testing {

using namespace std::chrono_literals;

fs::path work_dir(const std::string& name) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "hardening" / "work" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

pid_t start_program(const ProgramStart& start) {
    const std::string out = start.stdout_path.empty() ? (start.cwd / "stdout.txt").string() : start.stdout_path;
    const pid_t child = ::fork();
    if (child == 0) {
        if (start.own_group) ::setpgid(0, 0);
        if (::chdir(start.cwd.c_str()) != 0) ::_exit(126);
        const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int stdout_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || stdout_fd < 0) ::_exit(126);
        ::dup2(stdout_fd, 1);
        ::dup2(err, 2);
        ::close(err);
        ::close(stdout_fd);
        for (const int fd : start.closed) ::close(fd);
        for (const auto& [name, value] : start.environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (start.file_size_limit >= 0) {
            ::signal(SIGXFSZ, start.file_size_signal ? SIG_DFL : SIG_IGN);  // SIG_IGN: fails as on a full disk
            const rlimit limit{static_cast<rlim_t>(start.file_size_limit), static_cast<rlim_t>(start.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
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
    for (const pid_t grandchild : children_of(child)) ::kill(grandchild, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

int wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
    const int status = wait_for_status(child, limit);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

unsigned long wait_for_window(pid_t child) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return 0;
        FILE* pipe = ::popen("xdotool search --onlyvisible --name '^tesmarak$' 2>/dev/null", "r");
        unsigned long id = 0;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%lu", &id) != 1) id = 0;
            ::pclose(pipe);
        }
        if (id != 0) return id;
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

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

int count_frames(const fs::path& dir) {
    int frames = 0;
    char name[32];
    for (;; ++frames) {
        std::snprintf(name, sizeof name, "frame_%06d.png", frames);
        if (!fs::exists(dir / name)) return frames;
    }
}

}  // namespace tesmarak::testing
