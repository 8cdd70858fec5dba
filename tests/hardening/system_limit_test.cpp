// The program when the system refuses threads or memory: a capture runs on the threads it is
// given, the same frames on any number; where even one cannot be had, or memory runs out, it
// ends with one line and status 1 and leaves nothing that looks like a capture. Never an abort.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/xvfb.h"
#include "program_run.h"

namespace tesmarak {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The program's own lines that are not progress lines.
std::vector<std::string> message_lines(const fs::path& stderr_file) {
    std::vector<std::string> lines;
    const std::string text = program_lines(stderr_file);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind("capture:", 0) != 0) lines.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Only the test's stdout.txt and stderr.txt are left in `dir`.
::testing::AssertionResult nothing_left(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
    }
    if (names.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure() << "left behind:";
    for (const std::string& name : names) failure << " " << name;
    return failure;
}

// A failed run: status 1, one line that says why, no abort, nothing left.
void expect_clean_failure(const fs::path& dir, int status) {
    const std::string err = read_text(dir / "stderr.txt");
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(message_lines(dir / "stderr.txt").size(), 1u) << err;
    EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
    EXPECT_TRUE(nothing_left(dir));
}

// Frames 0 .. 599 of a directory capture stopped by SIGTERM after them.
fs::path capture_600_frames(const std::string& name, const TaskLimit* limit) {
    const fs::path dir = work_dir(name);
    ProgramStart start{dir, {"--threads", "16", "--capture", "d"}};
    if (limit != nullptr) {
        EXPECT_TRUE(limit->apply(start));
    }
    const pid_t child = start_program(start);
    EXPECT_GT(child, 0);
    int status = 0;
    bool ended = false;
    for (const auto end = std::chrono::steady_clock::now() + 120s;
         !ended && !fs::exists(dir / "d" / "frame_000600.png") && std::chrono::steady_clock::now() < end;) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(10ms);
    }
    if (ended) {
        ADD_FAILURE() << "ended with status " << status << ": " << read_text(dir / "stderr.txt");
    } else {
        ::kill(child, SIGTERM);
        EXPECT_EQ(wait_for_exit(child, 30s), 0) << read_text(dir / "stderr.txt");
    }
    return dir / "d";
}

// Twelve tasks for a program that asks for 16 threads: the frames and the sound are the bytes of a
// capture with all of them.
TEST(TaskLimit, FewerThreadsGiveTheSameCapture) {
    TaskLimit limit(12);
    ProgramStart probe{".", {}};
    if (!limit.apply(probe)) GTEST_SKIP() << limit.reason();
    const fs::path limited = capture_600_frames("tasks-12", &limit);
    const fs::path free = capture_600_frames("tasks-free", nullptr);
    for (int frame = 0; frame < 600; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", frame);
        ASSERT_TRUE(fs::exists(limited / name) && read_text(limited / name) == read_text(free / name)) << name;
    }
    // The sound of those frames (each run's last 10 ms fade out where it was stopped).
    const std::string a = read_text(limited / "audio.wav"), b = read_text(free / "audio.wav");
    const std::size_t bytes = 600u * 800u * 4u;
    ASSERT_GE(std::min(a.size(), b.size()), 44 + bytes);
    EXPECT_EQ(a.compare(44, bytes, b, 44, bytes), 0);
}

// Not one thread beyond the program's own: a directory capture has no PNG worker, a video no
// encoder. One line, status 1, nothing left.
TEST(TaskLimit, NoThreadAtAllIsOneLineAndNothingLeft) {
    TaskLimit limit(1);
    for (const char* output : {"d", "x.mkv"}) {
        SCOPED_TRACE(output);
        const fs::path dir = work_dir(std::string("tasks-1-") + output);
        ProgramStart start{dir, {"--capture", output}};
        if (!limit.apply(start)) GTEST_SKIP() << limit.reason();
#if TESMARAK_SANITIZED
        // The leak checker stops the program's threads with one of its own at the exit, which
        // this limit does not give: it is left out of these two runs only.
        const char* options = std::getenv("ASAN_OPTIONS");
        start.environment = {{"ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0"}};
#endif
        expect_clean_failure(dir, wait_for_exit(start_program(start), 30s));
    }
}

// The window with too few tasks for the thread that plays its music (--no-sound: a timer thread):
// one line and status 1, no abort on the way out. The GL driver is kept to one thread, since the
// software one waits for ever for the threads it could not make.
TEST(TaskLimit, TheWindowWithoutAThreadForItsMusicFailsCleanly) {
    TaskLimit limit(4);
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir("tasks-window");
    ProgramStart start{dir, {"--no-sound", "--threads", "16"}};
    if (!limit.apply(start)) GTEST_SKIP() << limit.reason();
    start.environment = {{"LP_NUM_THREADS", "0"}};
#if TESMARAK_SANITIZED
    const char* options = std::getenv("ASAN_OPTIONS");
    start.environment.push_back({"ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0"});
#endif
    const int status = wait_for_exit(start_program(start), 30s);
    const std::string err = read_text(dir / "stderr.txt");
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(message_lines(dir / "stderr.txt").size(), 1u) << err;
    EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
}

// Address-space limits from 32 to 256 MB, on the threads a capture takes by default and on one:
// each run is a finished capture (cut short by SIGTERM after a moment) or a clean failure, never
// an abort. A directory capture finishes from 64 MB on; the encoder cannot start in any of them.
TEST(AddressSpaceLimit, EachLimitFinishesTheCaptureOrFailsCleanly) {
#if TESMARAK_SANITIZED
    GTEST_SKIP() << "a sanitizer build maps terabytes of shadow memory and cannot start under an address-space limit";
#endif
    struct Run {
        const char* output;
        const char* threads;  // "": the default
    };
    for (const Run run : {Run{"d", ""}, Run{"d", "1"}, Run{"x.mkv", ""}}) {
        const std::string output = run.output;
        for (long megabytes = 32; megabytes <= 256; megabytes += 32) {
            SCOPED_TRACE(output + " on " + (*run.threads ? run.threads : "the default") + " threads in " +
                         std::to_string(megabytes) + " MB");
            const fs::path dir = work_dir("address-space");
            ProgramStart start{dir, {"--capture", output}};
            if (*run.threads) start.arguments.insert(start.arguments.end(), {"--threads", run.threads});
            start.address_space_limit = megabytes << 20;
            const pid_t child = start_program(start);
            ASSERT_GT(child, 0);
            int status = 0;
            bool ended = false;
            for (const auto end = std::chrono::steady_clock::now() + 1500ms; !ended && std::chrono::steady_clock::now() < end;) {
                ended = ::waitpid(child, &status, WNOHANG) == child;
                if (!ended) std::this_thread::sleep_for(10ms);
            }
            if (!ended) {  // a limit it can live with: stopped as a user would
                ::kill(child, SIGTERM);
                status = wait_for_status(child, 30s);
            }
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << read_text(dir / "stderr.txt");
            if (WEXITSTATUS(status) == 0) {
                EXPECT_NE(read_text(dir / "stderr.txt").find("captured"), std::string::npos);
                EXPECT_TRUE(fs::exists(dir / output));
            } else {
                expect_clean_failure(dir, WEXITSTATUS(status));
            }
        }
    }
}

}  // namespace
}  // namespace tesmarak
