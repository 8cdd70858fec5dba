// The program from outside: its options, no display, and a run in a window ended by closing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <fstream>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "xvfb.h"

namespace tesmarak {
namespace {

// A status of -1 means that the pipe could not be opened or that the shell did not exit normally.
struct Result {
    int status;
    std::string out;  // stdout, or stderr when asked for
};

// Runs the program through the shell; `stream` 1 captures stdout, 2 stderr.
Result run_program(const std::string& arguments, int stream, const std::string& environment = "") {
    // The order matters for stderr: 2>&1 first points it at the pipe, then stdout alone goes to
    // /dev/null. The other way round both would be discarded.
    const std::string redirect = stream == 1 ? " 2>/dev/null" : " 2>&1 >/dev/null";
    // The environment text stands in front of the program's path, so it can be an assignment or an
    // env command that starts the program.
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
    // Needed before the next check: with no output, find and size() - 1 would both give npos and
    // compare equal.
    ASSERT_FALSE(r.out.empty());
    // The first newline must be the last character, which means exactly one complete line.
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
    int status = 0;
    bool exited = false;
    const unsigned long window = testing::find_program_window([&] { return exited = ended(status); }, 200);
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

// The viewer's keys, from outside as a user presses them: the timeline names each scene's first
// picture, so a seek shows as a new scene line; a pause as a window that stays the same.
TEST(Program, ViewerKeysInTheWindow) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const std::string timeline_path = ::testing::TempDir() + "viewer_keys_timeline.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(timeline_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::execl(TESMARAK_PROGRAM, TESMARAK_PROGRAM, "--no-sound", "--scale", "1", "--timeline", "--start", "0:25",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    auto ended = [&] { return ::waitpid(child, &status, WNOHANG) == child; };
    auto scene_lines = [&](int scene) {
        std::ifstream in(timeline_path);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string mark = "\"scene\":" + std::to_string(scene) + "}";
        int n = 0;
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
        return n;
    };
    // Waits up to 40 s (a seek under the thread sanitizer runs far slower) for the n-th line of a
    // scene's start.
    auto wait_for_scene = [&](int scene, int n) {
        for (int i = 0; i < 800 && !ended(); ++i) {
            if (scene_lines(scene) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const unsigned long window = testing::find_program_window(ended, 200);
    const std::string keys = "xdotool windowfocus --sync " + std::to_string(window) + " key ";
    const auto pixels = [&] { return testing::window_pixels(window, 320, 240); };
    if (window != 0) {
        // The first picture shown is 25 s in: its timeline line is the first, at refresh 1500.
        EXPECT_TRUE(wait_for_scene(1, 1)) << "--start 0:25 showed nothing";
        {
            std::ifstream in(timeline_path);
            std::string first;
            std::getline(in, first);
            EXPECT_NE(first.find("\"frame\":1500,"), std::string::npos) << first;
        }
        EXPECT_EQ(testing::run_command(keys + "Right"), 0);
        EXPECT_TRUE(wait_for_scene(2, 1)) << "Right did not go on to scene 2";
        EXPECT_EQ(testing::run_command(keys + "Left"), 0);  // less than 2 s into scene 2
        EXPECT_TRUE(wait_for_scene(1, 2)) << "Left early in scene 2 did not go back to scene 1";
        EXPECT_EQ(testing::run_command(keys + "Page_Down"), 0);
        EXPECT_TRUE(wait_for_scene(2, 2)) << "Page Down did not go on to scene 2";

        // Paused, the window holds; the help goes over it and away again; resumed, it moves.
        EXPECT_EQ(testing::run_command(keys + "space"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<unsigned char> paused = pixels();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_TRUE(pixels() == paused) << "the picture moved while paused";
        EXPECT_EQ(testing::run_command(keys + "h"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(pixels() != paused) << "no help over the picture";
        EXPECT_EQ(testing::run_command(keys + "F1"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(pixels() == paused) << "the help did not go away";
        EXPECT_EQ(testing::run_command(keys + "space"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(pixels() != paused) << "the picture did not move on after resuming";

        EXPECT_EQ(testing::run_command(keys + "Home"), 0);
        EXPECT_TRUE(wait_for_scene(1, 3)) << "Home did not restart";
        // Esc ends the program while paused too.
        EXPECT_EQ(testing::run_command(keys + "space"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(testing::run_command(keys + "Escape"), 0);
    }
    bool exited = false;
    for (int attempt = 0; attempt < 100 && !(exited = ended()); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_NE(window, 0ul) << "no window appeared";
    EXPECT_TRUE(exited) << "Esc while paused did not end the program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace tesmarak
