// The program from outside when something goes wrong: SIGINT, SIGTERM and SIGHUP end a window run
// and a capture as Esc does (normal shutdown, status 0, a finished capture); F12 saves a
// screenshot, never through a link and never leaving a part behind; a window that goes away
// under the running program ends it without a thread left reading freed memory.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/xvfb.h"
#include "program_run.h"

namespace tesmarak {
namespace {

using namespace std::chrono_literals;
using namespace testing;

pid_t start_program(const fs::path& cwd, const std::vector<std::string>& arguments) {
    return testing::start_program(ProgramStart{cwd, arguments});
}

class SignalEndsTheRun : public ::testing::TestWithParam<int> {};

// With SDL's dummy audio driver the audio thread runs as with a sound card.
TEST_P(SignalEndsTheRun, InTheWindowAsEscDoes) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir("window-" + std::to_string(GetParam()));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const pid_t child = start_program(dir, {});
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_GT(child, 0);
    const unsigned long window = wait_for_window(child);
    EXPECT_NE(window, 0ul) << read_text(dir / "stderr.txt");
    std::this_thread::sleep_for(1s);  // playing
    ::kill(child, GetParam());
    EXPECT_EQ(wait_for_exit(child, 10s), 0) << read_text(dir / "stderr.txt");
    EXPECT_EQ(program_lines(dir / "stderr.txt"), "");
}

TEST_P(SignalEndsTheRun, InACaptureWhichIsFinishedCleanly) {
    const fs::path dir = work_dir("capture-" + std::to_string(GetParam()));
    const pid_t child = start_program(dir, {"--capture", "frames"});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_file(dir / "frames" / "frame_000060.png", 120s)) << read_text(dir / "stderr.txt");
    ::kill(child, GetParam());
    ASSERT_EQ(wait_for_exit(child, 60s), 0) << read_text(dir / "stderr.txt");
    // As many frames as the WAV holds refreshes of audio: the capture was closed, not cut.
    const int frames = count_frames(dir / "frames");
    EXPECT_GT(frames, 60);
    EXPECT_EQ(wav_frames_if_consistent(dir / "frames" / "audio.wav"), frames * 800L);
    EXPECT_NE(read_text(dir / "stderr.txt").find("captured " + std::to_string(frames) + " frames"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, SignalEndsTheRun, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return p.param == SIGINT ? "SIGINT" : p.param == SIGTERM ? "SIGTERM" : "SIGHUP";
                         });

TEST(Screenshot, F12SavesThePictureAndNamesIt) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir("screenshot");
    const pid_t child = start_program(dir, {"--no-sound"});
    ASSERT_GT(child, 0);
    const unsigned long window = wait_for_window(child);
    ASSERT_NE(window, 0ul);
    std::this_thread::sleep_for(1s);
    for (const char* key : {"F12", "shift+F12"}) {  // the second at the window's scale, 3 times
        EXPECT_EQ(0, testing::run_command("xdotool key --window " + std::to_string(window) + " " + key));
        std::this_thread::sleep_for(300ms);
    }
    const bool saved = wait_for_file(dir / "tesmarak-screenshot-002.png", 10s);
    ::kill(child, SIGTERM);
    EXPECT_EQ(wait_for_exit(child, 10s), 0);
    ASSERT_TRUE(saved) << read_text(dir / "stderr.txt");
    EXPECT_EQ(program_lines(dir / "stderr.txt"),
              "tesmarak: screenshot saved to tesmarak-screenshot-001.png\n"
              "tesmarak: screenshot saved to tesmarak-screenshot-002.png\n");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "tesmarak-screenshot-001.png").c_str()));
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 240u);
    png_image_free(&image);
    image = png_image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "tesmarak-screenshot-002.png").c_str()));
    EXPECT_EQ(image.width, 960u);
    EXPECT_EQ(image.height, 720u);
    png_image_free(&image);
}

// A dangling link holds the first name and the disk takes no more than a kilobyte: F12 neither
// follows the link nor leaves a part of the picture behind.
TEST(Screenshot, NeitherThroughALinkNorAPartLeftOnAFullDisk) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir("screenshot-full");
    fs::create_symlink(dir / "elsewhere.png", dir / "tesmarak-screenshot-001.png");
    ProgramStart start{dir, {"--no-sound"}};
    start.file_size_limit = 1024;
    const pid_t child = testing::start_program(start);
    ASSERT_GT(child, 0);
    const unsigned long window = wait_for_window(child);
    ASSERT_NE(window, 0ul) << read_text(dir / "stderr.txt");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(0, run_command("xdotool key --window " + std::to_string(window) + " F12"));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (program_lines(dir / "stderr.txt").empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    ::kill(child, SIGTERM);
    EXPECT_EQ(wait_for_exit(child, 10s), 0);
    EXPECT_EQ(program_lines(dir / "stderr.txt"),
              "tesmarak: no screenshot: cannot write tesmarak-screenshot-002.png: File too large\n");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.png"));
    EXPECT_FALSE(fs::exists(dir / "tesmarak-screenshot-002.png"));
}

// A storm of 10,000 key presses, then Esc: the keyboard keeps only its latest codes, so the demo
// ends at once instead of seconds later when it has read its way through the storm.
TEST(Keyboard, EscAfterAStormOfKeysEndsTheWindowAtOnce) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir("key-storm");
    const pid_t child = start_program(dir, {"--no-sound"});
    ASSERT_GT(child, 0);
    const unsigned long window = wait_for_window(child);
    ASSERT_NE(window, 0ul) << read_text(dir / "stderr.txt");
    std::this_thread::sleep_for(500ms);
    const std::string key = "xdotool key --window " + std::to_string(window);
    EXPECT_EQ(0, run_command(key + " --delay 0 --repeat 10000 a"));
    EXPECT_EQ(0, run_command(key + " Escape"));
    EXPECT_EQ(wait_for_exit(child, 1s), 0) << "still running 1 s after Esc";
}

// The window destroyed from outside, or the X server gone, while the music plays on SDL's dummy
// audio thread: the program ends by itself, and the sanitizer builds find no thread reading what
// the exit freed.
class WindowGoesAway : public ::testing::TestWithParam<bool> {};

TEST_P(WindowGoesAway, WhileTheMusicPlays) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir(GetParam() ? "x-server-gone" : "window-destroyed");
    ProgramStart start{dir, {}};
    start.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    const pid_t child = testing::start_program(start);
    ASSERT_GT(child, 0);
    const unsigned long window = wait_for_window(child);
    ASSERT_NE(window, 0ul) << read_text(dir / "stderr.txt");
    std::this_thread::sleep_for(1s);
    if (GetParam()) {
        xvfb.stop();
    } else {
        EXPECT_EQ(0, run_command("xdotool windowclose " + std::to_string(window)));
    }
    const int status = wait_for_status(child, 20s);
    const std::string err = read_text(dir / "stderr.txt");
    EXPECT_TRUE(status >= 0 && WIFEXITED(status)) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Exit, WindowGoesAway, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "XServerGone" : "WindowDestroyed";
                         });

}  // namespace
}  // namespace tesmarak
