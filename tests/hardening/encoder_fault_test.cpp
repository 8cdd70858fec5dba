// A video capture whose encoder is ended, stopped or has its output moved under it: the program
// notices at once (a stopped encoder within seconds), exits with status 1 and removes the
// unfinished video it made, and only that file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace tesmarak {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

// The program's encoder, once the capture has put pictures into its file (up to a minute on a
// busy machine or in a sanitizer build).
pid_t encoder_once_writing(pid_t program, const fs::path& video) {
    const auto deadline = Clock::now() + 60s;
    auto size = [&video] {
        std::error_code no_file;
        const std::uintmax_t bytes = fs::file_size(video, no_file);
        return no_file ? 0 : bytes;
    };
    while (size() < 64 * 1024 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const std::vector<pid_t> encoder = children_of(program);
    return encoder.size() == 1 ? encoder[0] : -1;
}

// SIGTERM makes the encoder finish early and exit; whatever it was reading at that moment, the
// program must see the exit within a second, every time.
TEST(EncoderEnds, OnSigtermTheCaptureStopsWithinASecondEveryTime) {
    for (const auto delay : {0ms, 150ms, 300ms, 450ms, 600ms, 750ms, 900ms, 1050ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms");
        const fs::path dir = work_dir("encoder-term");
        const pid_t child = start_program(ProgramStart{dir, {"--capture", "k.mkv"}});
        ASSERT_GT(child, 0);
        const pid_t encoder = encoder_once_writing(child, dir / "k.mkv");
        ASSERT_GT(encoder, 0);
        std::this_thread::sleep_for(delay);
        ASSERT_EQ(::kill(encoder, SIGTERM), 0);
        EXPECT_EQ(wait_for_exit(child, 1s), 1) << read_text(dir / "stderr.txt");
        ::kill(encoder, SIGKILL);  // whatever happened, nothing left behind
        EXPECT_NE(program_lines(dir / "stderr.txt").find("the unfinished k.mkv was removed"), std::string::npos)
            << read_text(dir / "stderr.txt");
        EXPECT_FALSE(fs::exists(dir / "k.mkv"));
    }
}

// An encoder that is stopped takes nothing more; the capture fails within a few seconds.
TEST(EncoderStops, TheCaptureFailsWithinFiveSecondsAndTheVideoGoes) {
    const fs::path dir = work_dir("encoder-stop");
    const pid_t child = start_program(ProgramStart{dir, {"--threads", "64", "--capture", "st.mkv"}});
    ASSERT_GT(child, 0);
    const pid_t encoder = encoder_once_writing(child, dir / "st.mkv");
    ASSERT_GT(encoder, 0);
    ASSERT_EQ(::kill(encoder, SIGSTOP), 0);
    EXPECT_EQ(wait_for_exit(child, 5s), 1) << read_text(dir / "stderr.txt");
    ::kill(encoder, SIGKILL);
    const std::string err = program_lines(dir / "stderr.txt");
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
    EXPECT_NE(err.find("the unfinished st.mkv was removed"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "st.mkv"));
}

// The output moved during the run, and another file put at its name or not: the failed capture
// removes its own file under the new name and leaves the other alone, and says so.
TEST(EncoderFails, OnlyTheFileTheCaptureMadeIsRemoved) {
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "moved and replaced" : "moved");
        const fs::path dir = work_dir("own-file");
        const pid_t child = start_program(ProgramStart{dir, {"--capture", "r.mkv"}});
        ASSERT_GT(child, 0);
        const pid_t encoder = encoder_once_writing(child, dir / "r.mkv");
        ASSERT_GT(encoder, 0);
        fs::rename(dir / "r.mkv", dir / "moved.mkv");
        if (replaced) std::ofstream(dir / "r.mkv") << "precious\n";
        ASSERT_EQ(::kill(encoder, SIGKILL), 0);
        EXPECT_EQ(wait_for_exit(child, 20s), 1) << read_text(dir / "stderr.txt");
        const std::string err = program_lines(dir / "stderr.txt");
        EXPECT_EQ(fs::exists(dir / "r.mkv"), replaced);
        if (replaced) {
            EXPECT_EQ(read_text(dir / "r.mkv"), "precious\n");
            EXPECT_NE(err.find("r.mkv is no longer the file this capture wrote and was left alone"), std::string::npos)
                << err;
        }
        EXPECT_FALSE(fs::exists(dir / "moved.mkv"));
        EXPECT_NE(err.find("moved to " + (fs::canonical(dir) / "moved.mkv").string() + ", was removed"),
                  std::string::npos)
            << err;
    }
}

}  // namespace
}  // namespace tesmarak
