// The analyser program on directory captures of its own making: what it prints and its exit
// status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/capture/capture.h"
#include "host/png_writer.h"

namespace tesmarak {
namespace {

namespace fs = std::filesystem;

// Appends the command's standard output to `out` without clearing it, so callers reusing a string
// empty it first. Returns the exit status, or -1 when the pipe cannot be opened or the command did
// not exit normally, for example when a signal ended it.
int run(const std::string& command, std::string& out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three seconds of black with the whole picture white for three pictures `per_second` times in
// the middle second (changes at 60, 63, 60 + 60 / per_second ...).
fs::path make_capture(const std::string& name, int per_second) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "flash" / name;
    // Pictures left by an earlier run would otherwise be counted with the new ones.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto picture = std::make_unique<Frame16>();
    for (int n = 0; n < 180; ++n) {
        // With 4 per second the period is 15, so pictures 60-62, 75-77, 90-92 and 105-107 are
        // white and the last change is at 108. With 3 it is 20, and the last change is at 103.
        const bool white = n >= 60 && n < 120 && (n - 60) % (60 / per_second) < 3;
        std::fill(std::begin(picture->pixels), std::end(picture->pixels), white ? 0xFFFF : 0);
        std::string error;
        EXPECT_TRUE(write_new_png((dir / capture_frame_name(n)).string(), *picture, 1, error)) << error;
    }
    return dir;
}

TEST(FlashAnalyserProgram, ExitStatusAndReport) {
    const std::string program = std::string("'") + FLASH_ANALYSER + "' ";
    std::string out;
    EXPECT_EQ(run(program + "'" + make_capture("four", 4).string() + "'", out), 1);
    EXPECT_NE(out.find("180 pictures of 320 x 240"), std::string::npos) << out;
    // The first 60-picture window holding all eight changes ends at 108, so it starts at 49: 49 /
    // 60 = 0.82 s, and its end is 109 / 60 = 1.82 s.
    EXPECT_NE(out.find("fails in second 0: pictures 49 to 108 (0.82 s to 1.82 s): 4 general flashes"), std::string::npos)
        << out;
    EXPECT_NE(out.find("fails in second 1: pictures 60 to 119"), std::string::npos) << out;
    EXPECT_NE(out.find("worst second 0: pictures 49 to 108"), std::string::npos) << out;

    out.clear();
    EXPECT_EQ(run(program + "'" + make_capture("three", 3).string() + "'", out), 0);
    // The same reckoning from the last change at 103: 103 - 59 = 44.
    EXPECT_NE(out.find("worst second 0: pictures 44 to 103 (0.73 s to 1.73 s): 3 general flashes"), std::string::npos)
        << out;
    EXPECT_NE(out.find("0 of 3 seconds fail"), std::string::npos) << out;

    // Bad command lines give 2, apart from 1 for a failing capture and 3 for a directory that is
    // not there.
    for (const char* bad : {"", "--gentle-flashes x", "--distance 0 x", "--bogus"}) {
        out.clear();
        EXPECT_EQ(run(program + bad + " 2>/dev/null", out), 2) << bad;
    }
    out.clear();
    EXPECT_EQ(run(program + "/nonexistent 2>/dev/null", out), 3);
    out.clear();
    EXPECT_EQ(run(program + "--help", out), 0);
    EXPECT_NE(out.find("0.006"), std::string::npos) << out;
}

// The program's capture with --gentle-flashes, read back by the analyser: no second fails (the
// demo's own pictures fail, as the in-memory test shows).
TEST(FlashAnalyserProgram, TheProgramsGentleCapturePasses) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "flash" / "gentle-capture";
    fs::remove_all(dir);
    std::string out;
    // Asserted, since without a complete capture the analysis below would mean nothing.
    ASSERT_EQ(run(std::string("'") + TESMARAK_PROGRAM + "' --gentle-flashes --threads 4 --capture '" + dir.string() +
                      "' 2>/dev/null",
                  out),
              0);
    out.clear();
    EXPECT_EQ(run(std::string("'") + FLASH_ANALYSER + "' '" + dir.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("8843 pictures of 320 x 240"), std::string::npos) << out;
    // 8843 / 60 is 147.4, and the part second at the end counts as one.
    EXPECT_NE(out.find("0 of 148 seconds fail"), std::string::npos) << out;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tesmarak
