// The program from outside when something goes wrong: SIGINT and SIGTERM end a window run and a
// capture as Esc does (normal shutdown, status 0, a finished capture); F12 saves a screenshot.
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

namespace tesmarak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path work_dir(const std::string& name) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "hardening" / "work" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The program started in `cwd` with its stderr in `cwd`/stderr.txt.
pid_t start_program(const fs::path& cwd, const std::vector<std::string>& arguments) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (!std::freopen("stderr.txt", "w", stderr)) ::_exit(126);
        std::vector<char*> argv = {const_cast<char*>(TESMARAK_PROGRAM)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TESMARAK_PROGRAM, argv.data());
        ::_exit(127);
    }
    return child;
}

// The exit status, or -1 when it did not end in time (it is then killed).
int wait_for_exit(pid_t child, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

unsigned long wait_for_window(pid_t child) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return 0;
        FILE* pipe = ::popen("xdotool search --name '^tesmarak$' 2>/dev/null", "r");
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

bool wait_for_file(const fs::path& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's own lines of its stderr: a sanitizer build adds the leak checker's summary of the
// suppressions it used at exit (a real report ends the program with an error status instead).
std::string program_lines(const fs::path& path) {
    std::ifstream in(path);
    std::string lines, line;
    while (std::getline(in, line)) {
        if (line.rfind("tesmarak", 0) == 0) lines += line + "\n";
    }
    return lines;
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
    int frames = 0;
    while (fs::exists(dir / "frames" / ("frame_" + std::string(6 - std::to_string(frames).size(), '0') +
                                        std::to_string(frames) + ".png"))) {
        ++frames;
    }
    EXPECT_GT(frames, 60);
    const auto wav_size = fs::file_size(dir / "frames" / "audio.wav");
    EXPECT_EQ(wav_size, 44u + static_cast<std::uintmax_t>(frames) * 800 * 4);
    EXPECT_NE(read_text(dir / "stderr.txt").find("captured " + std::to_string(frames) + " frames"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, SignalEndsTheRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == SIGINT ? "SIGINT" : "SIGTERM"; });

TEST(Screenshot, F12SavesThePictureAndNamesIt) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    const fs::path dir = work_dir("screenshot");
    const pid_t child = start_program(dir, {"--no-sound"});
    ASSERT_GT(child, 0);
    const unsigned long window = wait_for_window(child);
    ASSERT_NE(window, 0ul);
    std::this_thread::sleep_for(1s);
    for (int press = 0; press < 2; ++press) {
        EXPECT_EQ(0, testing::run_command("xdotool key --window " + std::to_string(window) + " F12"));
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
}

}  // namespace
}  // namespace tesmarak
