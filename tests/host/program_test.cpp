// The program from outside: its options, no display, and a run in a window ended by closing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "xvfb.h"

namespace tesmarak {
namespace {

struct Result {
    int status;
    std::string out;  // stdout, or stderr when asked for
};

// Runs the program through the shell; `stream` 1 captures stdout, 2 stderr.
Result run_program(const std::string& arguments, int stream, const std::string& environment = "") {
    const std::string redirect = stream == 1 ? " 2>/dev/null" : " 2>&1 >/dev/null";
    const std::string command = environment + " '" TESMARAK_PROGRAM "' " + arguments + redirect;
    FILE* pipe = ::popen(command.c_str(), "r");
    Result r{-1, ""};
    if (pipe == nullptr) return r;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Program, BadOptionsPrintTheUsageAndExitWith2) {
    for (const char* arguments : {"--bogus", "--scale", "--scale 0", "--scale 9", "--scale x", "--scale=2x", "-x",
                                  "--start 8", "--start 1:60", "--start", "--end 5", "--start 3 --end 2 --capture x"}) {
        SCOPED_TRACE(arguments);
        const Result r = run_program(arguments, 2);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    }
}

TEST(Program, HelpAndVersion) {
    const Result help = run_program("--help", 1);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--unthrottled"), std::string::npos);
    const Result version = run_program("--version", 1);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tesmarak " TESMARAK_VERSION "\n");  // the project's version in CMake
}

TEST(Program, WithoutADisplayItSaysSoInOneLine) {
    const Result r = run_program("--no-sound", 2, "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    EXPECT_NE(r.status, 0);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_NE(r.out.find("display"), std::string::npos) << r.out;
}

TEST(Program, RunsInAWindowUntilItIsClosed) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(TESMARAK_PROGRAM, TESMARAK_PROGRAM, "--no-sound", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    auto ended = [&](int& status) { return ::waitpid(child, &status, WNOHANG) == child; };

    // The window appears once the program has started.
    unsigned long window = 0;
    int status = 0;
    bool exited = false;
    for (int attempt = 0; attempt < 200 && window == 0 && !(exited = ended(status)); ++attempt) {
        FILE* pipe = ::popen("xdotool search --onlyvisible --name '^tesmarak$' 2>/dev/null", "r");
        if (pipe != nullptr) {
            unsigned long id = 0;
            if (std::fscanf(pipe, "%lu", &id) == 1) window = id;
            ::pclose(pipe);
        }
        if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited && window != 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // let it play a moment
        EXPECT_TRUE(testing::ask_window_to_close(window));
        for (int attempt = 0; attempt < 150 && !(exited = ended(status)); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << (window == 0 ? "no window appeared" : "closing the window did not end the program");
    }
    EXPECT_NE(window, 0ul) << "the program ended before its window appeared";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace tesmarak
