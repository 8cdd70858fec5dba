// A video made for video sites, as the program makes it: 3840 x 2160 at 60 fps, H.264 High, the
// picture 9 times with nearest neighbour in the middle of black bars. The capture is cut short by
// SIGINT (which finishes a playable file), and a decoded frame is compared with the same refresh
// of a lossless directory capture.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs the program twice for each container and measures the first result against the second. An
// upload capture grows until it holds enough frames and is stopped by a signal, then ffprobe and
// ffmpeg read it through pipes. A second, plain capture supplies the PNG of the frame picked from
// the middle. Both share one directory, and each process has to exit before its output is decoded.
extern char** environ;

namespace tesmarak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 320 columns scaled by 9 give 2880, which leaves LEFT = (3840 - 2880) / 2 = 480 black columns on
// each side. 240 rows scaled by 9 fill the 2160 exactly, so there are no bars above or below.
constexpr int WIDTH = 3840, HEIGHT = 2160, SCALE = 9, LEFT = (WIDTH - 320 * SCALE) / 2;
// The picture's PSNR in RGB against the lossless frame scaled 9 times, at the least (48.9 dB
// measured on the frame this test takes), and the bars' largest level after decoding.
constexpr double MIN_PSNR = 42.0;
constexpr int MAX_BAR_LEVEL = 2;

fs::path work_dir(const std::string& name) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "capture" / "upload" / name;
    // Emptied first, because the program refuses an output that already exists, and an old video
    // would also satisfy the size check at once.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[1 << 16];
    // Appends by length, so raw video with zero bytes arrives whole.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Returns -1 when the process cannot be started. Each call truncates stderr.txt, so the file holds
// the messages of the latest process in that directory.
pid_t start(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>(TESMARAK_PROGRAM)};
    // The pointers refer to the caller's strings, which outlive the spawn call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, TESMARAK_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by the signal yields -1, so a status of 0 means the program caught the
    // signal and ended by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that became true during the last sleep
    // still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<uint8_t> png_rgb(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    // A failed read leaves an empty vector, which the caller's size check turns into a test
    // failure.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    png_image_free(&image);
    return rgb;
}

class UploadCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(UploadCapture, UltraHdH264HighAtSixtyWithThePictureNineTimesBetweenBlackBars) {
    const std::string file = GetParam();
    const fs::path dir = work_dir(file);
    const fs::path video = dir / file;
    const pid_t capture = start(dir, {"--capture", video.string(), "--for-upload"});
    // Must stop the test on -1, since kill with that pid would signal every process the user may
    // signal.
    ASSERT_GT(capture, 0);
    std::error_code none;
    // On an error file_size returns the largest value, which would pass the comparison, so the
    // error code is checked after it. This covers the time before the file exists.
    ASSERT_TRUE(wait_until([&] { return fs::file_size(video, none) > 1000000 && !none; }, 120s));
    ::kill(capture, SIGINT);
    ASSERT_EQ(exit_status(capture), 0) << output_of("cat '" + (dir / "stderr.txt").string() + "'");

    const std::string probe = output_of("ffprobe -v error -select_streams v -count_frames -show_entries "
                                        "stream=codec_name,profile,width,height,r_frame_rate,nb_read_frames -of "
                                        "default=noprint_wrappers=1 '" + video.string() + "'");
    // The newline after High keeps longer profile names such as High 10 from matching.
    for (const char* expected : {"codec_name=h264", "profile=High\n", "width=3840", "height=2160", "r_frame_rate=60/1"}) {
        EXPECT_NE(probe.find(expected), std::string::npos) << expected << " in\n" << probe;
    }
    const std::string audio = output_of("ffprobe -v error -select_streams a -show_entries stream=codec_name -of "
                                        "default=noprint_wrappers=1 '" + video.string() + "'");
    EXPECT_EQ(audio, file == "u.mp4" ? "codec_name=aac\n" : "codec_name=flac\n");
    const std::size_t at = probe.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << probe;
    // 15 is the length of "nb_read_frames=".
    const int frames = std::atoi(probe.c_str() + at + 15);
    ASSERT_GT(frames, 20) << probe;
    const int frame = frames / 2;

    // The same refresh without loss, from a directory capture stopped once it is written.
    const pid_t lossless = start(dir, {"--capture", (dir / "frames").string()});
    ASSERT_GT(lossless, 0);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", frame + 1);
    // Waits for the file after the wanted one, and the wanted one is read only once the process
    // has exited.
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "frames" / name); }, 120s));
    ::kill(lossless, SIGTERM);
    ASSERT_EQ(exit_status(lossless), 0);
    std::snprintf(name, sizeof name, "frame_%06d.png", frame);
    const std::vector<uint8_t> original = png_rgb(dir / "frames" / name);
    ASSERT_EQ(original.size(), 320u * 240 * 3);

    // The filter counts frames from 0, as the PNG names do. The colour matrix and range are given
    // explicitly, because a wrong guess would shift every colour and lower the PSNR.
    const std::string decoded =
        output_of("ffmpeg -v error -i '" + video.string() + "' -vf 'select=eq(n\\," + std::to_string(frame) +
                  "),scale=in_color_matrix=bt709:in_range=tv,format=rgb24' -frames:v 1 -f rawvideo -");
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(WIDTH) * HEIGHT * 3);
    double squared = 0;
    int bar_level = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const auto* got = reinterpret_cast<const uint8_t*>(decoded.data()) + (static_cast<std::size_t>(y) * WIDTH + x) * 3;
            if (x < LEFT || x >= WIDTH - LEFT) {
                for (int c = 0; c < 3; ++c) bar_level = std::max<int>(bar_level, got[c]);
                continue;
            }
            // Integer division undoes the scaling: x = 500, y = 20 comes from column 20 / 9 = 2 of
            // row 2, which is pixel 642 and byte 1926.
            const uint8_t* want = original.data() + (static_cast<std::size_t>(y / SCALE) * 320 + (x - LEFT) / SCALE) * 3;
            for (int c = 0; c < 3; ++c) squared += (got[c] - want[c]) * (got[c] - want[c]);
        }
    }
    const double mse = squared / (3.0 * (WIDTH - 2 * LEFT) * HEIGHT);
    // Identical pictures would divide by zero, so they count as 99 dB. The 42 dB limit allows a
    // mean squared error of about 4.1, or roughly 2 levels a sample.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, MIN_PSNR) << "frame " << frame;
    EXPECT_LE(bar_level, MAX_BAR_LEVEL);
    std::printf("frame %d of %d: %.2f dB, bars at most %d\n", frame, frames, psnr, bar_level);
}

// GoogleTest allows no dot in a test name, so the file names are mapped to plain words.
INSTANTIATE_TEST_SUITE_P(Containers, UploadCapture, ::testing::Values("u.mp4", "u.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param) == "u.mp4" ? "Mp4Aac" : "MkvFlac";
                         });

}  // namespace
}  // namespace tesmarak
