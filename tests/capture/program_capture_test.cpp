// Whole captures by the program: two directory captures (on different numbers of threads) are the
// same bytes, two .mkv captures
// decode to the same frames and samples, and an existing output needs --force.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tesmarak {
namespace {

namespace fs = std::filesystem;

fs::path work_dir(const std::string& name) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "capture" / "program" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs a shell command; its exit status and stdout.
int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        if (out) out->append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const fs::path& output, const std::string& options = "") {
    return std::string("'") + TESMARAK_PROGRAM + "' " + options + " --capture '" + output.string() + "' 2>/dev/null";
}

std::string capture_name(long frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06ld.png", frame);
    return name;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PNG workers write the frames in any order: on another number of threads the bytes are the same.
TEST(ProgramCapture, TwoDirectoryCapturesAreTheSameBytes) {
    const fs::path dir = work_dir("directories");
    ASSERT_EQ(run(capture(dir / "a")), 0);
    ASSERT_EQ(run(capture(dir / "b", "--threads 3")), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "a")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 8843u + 1);  // refreshes 0 to 8842 and the WAV
    int different = 0;
    for (const std::string& n : names) {
        if (file_bytes(dir / "a" / n) != file_bytes(dir / "b" / n)) ++different;
    }
    EXPECT_EQ(different, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "b"), fs::directory_iterator{}),
              static_cast<std::ptrdiff_t>(names.size()));
    // Once more into the same directory: refused without --force.
    EXPECT_EQ(run(capture(dir / "a")), 1);

    // Scene 4 alone is the whole capture's frames and samples from its first refresh (named by
    // the timeline's scene line) up to scene 5's.
    std::string timeline;
    ASSERT_EQ(run(capture(dir / "part", "--start 4 --end 5 --timeline"), &timeline), 0);
    const std::string scene_line = "{\"event\":\"scene\",\"frame\":";
    const std::size_t at = timeline.find(scene_line);
    ASSERT_NE(at, std::string::npos) << timeline;
    const long first = std::stol(timeline.substr(at + scene_line.size()));
    EXPECT_NE(timeline.find("\"scene\":4}"), std::string::npos);
    EXPECT_EQ(timeline.find("\"scene\":5}"), std::string::npos);
    long frames = 0;
    for (; fs::exists(dir / "part" / capture_name(frames)); ++frames) {
        ASSERT_TRUE(file_bytes(dir / "part" / capture_name(frames)) == file_bytes(dir / "a" / capture_name(first + frames)))
            << "frame " << frames << " is not the whole capture's " << first + frames;
    }
    EXPECT_GT(frames, 600);
    EXPECT_TRUE(file_bytes(dir / "a" / capture_name(first + frames)) != file_bytes(dir / "a" / capture_name(first + frames - 1)))
        << "the part ends before a frame that differs from its last, scene 5's first";
    const std::string whole = file_bytes(dir / "a" / "audio.wav"), part = file_bytes(dir / "part" / "audio.wav");
    constexpr std::size_t HEADER = 44, FRAME_BYTES = 4, PER_REFRESH = 800 * FRAME_BYTES;
    ASSERT_EQ(part.size(), HEADER + static_cast<std::size_t>(frames) * PER_REFRESH);
    EXPECT_TRUE(part.compare(HEADER, std::string::npos, whole, HEADER + static_cast<std::size_t>(first) * PER_REFRESH,
                             static_cast<std::size_t>(frames) * PER_REFRESH) == 0)
        << "the part's samples are not the whole capture's";
}

TEST(ProgramCapture, TwoMkvCapturesDecodeToTheSameFramesAndSamples) {
    const fs::path dir = work_dir("mkv");
    std::string md5[2];
    for (int k = 0; k < 2; ++k) {
        const fs::path file = dir / (k == 0 ? "a.mkv" : "b.mkv");
        ASSERT_EQ(run(capture(file)), 0);
        ASSERT_EQ(run("ffmpeg -v error -i '" + file.string() + "' -f framemd5 -", &md5[k]), 0);
    }
    // Lines of the video stream (0) and the audio stream (1), one a frame or packet.
    EXPECT_GT(md5[0].size(), 8843u * 40);
    EXPECT_NE(md5[0].find("\n1,"), std::string::npos);
    EXPECT_TRUE(md5[0] == md5[1]);
    EXPECT_EQ(run(capture(dir / "a.mkv")), 1);
}

}  // namespace
}  // namespace tesmarak
