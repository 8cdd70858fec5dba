// Captures under hostile conditions, run as the program: encoders that fail or die, full disks
// (a file-size limit), a terminal's Ctrl+C to the whole job, closed standard descriptors, output
// names that look like URLs, a timeline nobody reads, bad option combinations, a help text that
// cannot be written, a second signal, and an environment value far too long. Each run is short:
// a signal or the fault itself ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace tesmarak {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Runs a shell command; its exit status and what it printed (stdout and stderr).
int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        if (out) out->append(buffer, n);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the video decodes from start to end without an error, with at least `frames` frames.
::testing::AssertionResult plays(const fs::path& video, int frames) {
    std::string out;
    if (run("ffmpeg -v error -i '" + video.string() + "' -f null -", &out) != 0 || !out.empty()) {
        return ::testing::AssertionFailure() << video << " does not decode: " << out;
    }
    out.clear();
    run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" +
            video.string() + "'",
        &out);
    if (std::atoi(out.c_str()) < frames) return ::testing::AssertionFailure() << video << " has " << out << " frames";
    return ::testing::AssertionSuccess();
}

// Waits (up to a minute) until a video capture has put some pictures into its file, however slow
// a sanitizer build on a busy machine makes it.
void wait_for_pictures(const fs::path& video) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto size = [&video] {
        std::error_code no_file;
        const std::uintmax_t bytes = fs::file_size(video, no_file);
        return no_file ? 0 : bytes;
    };
    while (size() < 256 * 1024 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

bool png_decodes(const fs::path& path, unsigned scale = 1) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok && image.width == 320 * scale && image.height == 240 * scale;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The encoder's output cannot be written (a file-size limit, like a full disk, that makes its
// writes fail instead of ending it), or the encoder is killed: the capture stops promptly with the
// cause, status 1, never a claim of 100 %, and no unplayable video left behind.
struct EncoderFault {
    const char* file;
    bool killed;  // the encoder ended by SIGKILL; otherwise its writes fail
};

class VideoCaptureFails : public ::testing::TestWithParam<EncoderFault> {};

TEST_P(VideoCaptureFails, PromptlyNamingTheCauseAndRemovingTheVideo) {
    const EncoderFault fault = GetParam();
    const fs::path dir = work_dir(std::string("encoder-") + (fault.killed ? "killed-" : "full-") + fault.file);
    ProgramStart start{dir, {"--capture", fault.file}};
    if (!fault.killed) start.file_size_limit = 256 * 1024;
    const pid_t child = start_program(start);
    ASSERT_GT(child, 0);
    if (fault.killed) {
        std::vector<pid_t> encoder;
        for (int i = 0; i < 200 && encoder.empty(); ++i, std::this_thread::sleep_for(10ms)) encoder = children_of(child);
        ASSERT_EQ(encoder.size(), 1u);
        std::this_thread::sleep_for(500ms);
        ::kill(encoder[0], SIGKILL);
    }
    EXPECT_EQ(wait_for_exit(child, 20s), 1) << read_text(dir / "stderr.txt");
    const std::string err = program_lines(dir / "stderr.txt");
    EXPECT_NE(err.find(fault.killed ? "ended by signal 9" : "File too large"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("the unfinished ") + fault.file + " was removed"), std::string::npos) << err;
    EXPECT_EQ(err.find("100%"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / fault.file));
}

INSTANTIATE_TEST_SUITE_P(Encoder, VideoCaptureFails,
                         ::testing::Values(EncoderFault{"x.mkv", false}, EncoderFault{"x.mp4", false},
                                           EncoderFault{"x.mkv", true}, EncoderFault{"x.mp4", true}),
                         [](const ::testing::TestParamInfo<EncoderFault>& p) {
                             return std::string(p.param.killed ? "Killed" : "Full") +
                                    (std::string(p.param.file) == "x.mkv" ? "Mkv" : "Mp4");
                         });

// A directory capture on a full disk keeps whole frames only, from frame 0 on without a gap, and a
// WAV whose header matches the audio it holds, no more than those frames'. At 8 times the size
// a frame fails first, in one of the PNG workers; at 1 the WAV, on the main thread. A file-size
// limit whose signal would end the process fails the same way.
struct DiskFull {
    const char* scale;
    long limit;
    bool signal = false;  // SIGXFSZ at its default
};

class DirectoryCaptureFails : public ::testing::TestWithParam<DiskFull> {};

TEST_P(DirectoryCaptureFails, KeepsWholeFramesAndAWavThatSaysWhatItHolds) {
    const fs::path dir = work_dir(std::string("directory-full-") + GetParam().scale + (GetParam().signal ? "-signal" : ""));
    ProgramStart start{dir, {"--capture", "frames", "--capture-scale", GetParam().scale}};
    start.file_size_limit = GetParam().limit;
    start.file_size_signal = GetParam().signal;
    const pid_t child = start_program(start);
    ASSERT_GT(child, 0);
    EXPECT_EQ(wait_for_exit(child, 20s), 1) << read_text(dir / "stderr.txt");
    const std::string err = program_lines(dir / "stderr.txt");
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(err.find("100%"), std::string::npos) << err;
    const int frames = count_frames(dir / "frames");
    EXPECT_NE(err.find("stopped after " + std::to_string(frames) + " frames"), std::string::npos) << err;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "frames")) {
        ++files;
        if (entry.path().extension() == ".png") {
            EXPECT_TRUE(png_decodes(entry.path(), static_cast<unsigned>(std::atoi(GetParam().scale)))) << entry.path();
        }
    }
    EXPECT_EQ(files, frames + 1);
    const long audio = wav_frames_if_consistent(dir / "frames" / "audio.wav");
    EXPECT_GE(audio, 0);
    EXPECT_LE(audio, frames * 800L);
}

INSTANTIATE_TEST_SUITE_P(Disk, DirectoryCaptureFails,
                         ::testing::Values(DiskFull{"1", 48 * 1024}, DiskFull{"8", 150 * 1024},
                                           DiskFull{"1", 48 * 1024, true}, DiskFull{"8", 150 * 1024, true}),
                         [](const ::testing::TestParamInfo<DiskFull>& p) {
                             return std::string("Scale") + p.param.scale + (p.param.signal ? "FileSizeSignal" : "");
                         });

// Ctrl+C in a terminal goes to the whole process group; the encoder must not take it as its own
// end. The capture finishes and plays.
class TerminalInterrupt : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalInterrupt, FinishesAPlayableVideo) {
    const std::string file = GetParam();
    const fs::path dir = work_dir("ctrl-c-" + file);
    ProgramStart start{dir, {"--capture", file}};
    start.own_group = true;
    const pid_t child = start_program(start);
    ASSERT_GT(child, 0);
    wait_for_pictures(dir / file);
    ASSERT_EQ(::kill(-child, SIGINT), 0);
    ASSERT_EQ(wait_for_exit(child, 30s), 0) << read_text(dir / "stderr.txt");
    EXPECT_NE(read_text(dir / "stderr.txt").find("captured "), std::string::npos);
    EXPECT_TRUE(plays(dir / file, 1));
}

INSTANTIATE_TEST_SUITE_P(Job, TerminalInterrupt, ::testing::Values("x.mkv", "x.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param) == "x.mkv" ? "Mkv" : "Mp4";
                         });

// Started with standard output or error closed, the program's lines must not land in the first
// file it opens (the WAV).
class ClosedDescriptor : public ::testing::TestWithParam<int> {};

TEST_P(ClosedDescriptor, NothingOfTheProgramsOwnEndsUpInTheWav) {
    const fs::path dir = work_dir("closed-" + std::to_string(GetParam()));
    ProgramStart start{dir, {"--timeline", "--capture", "frames"}};
    start.closed = {GetParam()};
    const pid_t child = start_program(start);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_file(dir / "frames" / "frame_000060.png", 60s));
    ::kill(child, SIGTERM);
    ASSERT_EQ(wait_for_exit(child, 30s), 0);
    const std::string wav = read_text(dir / "frames" / "audio.wav");
    EXPECT_EQ(wav.find("{\"event\""), std::string::npos);
    EXPECT_EQ(wav.find("tesmarak"), std::string::npos);
    EXPECT_EQ(wav_frames_if_consistent(dir / "frames" / "audio.wav"), count_frames(dir / "frames") * 800L);
}

INSTANTIATE_TEST_SUITE_P(Stdio, ClosedDescriptor, ::testing::Values(1, 2));

// Names that the encoder could read as protocols are file names like any other: the file of that
// name is written, an existing file that the protocol would name is untouched, nothing goes to
// standard output.
TEST(OutputName, ThatLooksLikeAUrlIsAFileName) {
    for (const std::string name : {"file:x.mkv", "pipe:1.mkv"}) {
        SCOPED_TRACE(name);
        const fs::path dir = work_dir("url");
        { std::FILE* f = std::fopen((dir / "x.mkv").c_str(), "w"); std::fputs("mine", f); std::fclose(f); }
        const pid_t child = start_program(ProgramStart{dir, {"--capture", name}});
        ASSERT_GT(child, 0);
        wait_for_pictures(dir / name);
        ::kill(child, SIGTERM);
        ASSERT_EQ(wait_for_exit(child, 30s), 0) << read_text(dir / "stderr.txt");
        EXPECT_EQ(read_text(dir / "x.mkv"), "mine");
        EXPECT_EQ(fs::file_size(dir / "stdout.txt"), 0u);
        EXPECT_TRUE(plays(dir / name, 1));
    }
}

// Combinations that cannot mean what they say are usage errors that write nothing.
TEST(Options, ConflictsAndRepeatsAreUsageErrorsThatWriteNothing) {
    const std::vector<std::vector<std::string>> refused = {
        {"--fullscreen", "--capture", "a.mkv"}, {"--capture", "a", "--scale", "2"},
        {"--capture", "a", "--capture", "b"},   {"--capture", "--help"},
        {"--capture=-x.mkv"},                   {"--scale", "2", "--scale=3"},
        {"--threads", "0", "--capture", "a"},   {"--threads=65"}};
    for (const auto& args : refused) {
        SCOPED_TRACE(args[args.size() - 1]);
        const fs::path dir = work_dir("options");
        const pid_t child = start_program(ProgramStart{dir, args});
        ASSERT_EQ(wait_for_exit(child, 10s), 2);
        EXPECT_NE(read_text(dir / "stderr.txt").find("./-"), std::string::npos);  // the usage, dashes explained
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);  // its stdout and stderr
    }
}

TEST(Options, ABadThreadCountInTheEnvironmentIsAUsageError) {
    const fs::path dir = work_dir("threads-variable");
    ProgramStart start{dir, {"--capture", "a"}};
    start.environment = {{"TESMARAK_THREADS", "many"}};
    EXPECT_EQ(wait_for_exit(start_program(start), 10s), 2);
    EXPECT_NE(read_text(dir / "stderr.txt").find("TESMARAK_THREADS"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(Options, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const fs::path dir = work_dir("full-stdout");
        ProgramStart start{dir, {option}};
        start.stdout_path = "/dev/full";
        EXPECT_EQ(wait_for_exit(start_program(start), 10s), 1);
        EXPECT_NE(read_text(dir / "stderr.txt").find("cannot write"), std::string::npos);
    }
}

// A timeline whose reader went away, or whose disk is full, says so once and the capture goes on
// to a normal end.
TEST(Timeline, LostOutputIsReportedOnceAndTheCaptureGoesOn) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "closed pipe" : "full disk");
        const fs::path dir = work_dir("timeline");
        ProgramStart start{dir, {"--timeline", "--capture", "frames"}};
        start.stdout_path = pipe ? (dir / "fifo").string() : "/dev/full";
        if (pipe) {
            ASSERT_EQ(::mkfifo(start.stdout_path.c_str(), 0600), 0);
        }
        const pid_t child = start_program(start);
        ASSERT_GT(child, 0);
        if (pipe) {  // `| head -1`
            const int fd = ::open(start.stdout_path.c_str(), O_RDONLY);
            char c = 0;
            while (::read(fd, &c, 1) == 1 && c != '\n') {
            }
            ::close(fd);
        }
        // Past the first scene change, so a line was due after the reader left.
        ASSERT_TRUE(wait_for_file(dir / "frames" / "frame_001900.png", 120s));
        ::kill(child, SIGTERM);
        ASSERT_EQ(wait_for_exit(child, 30s), 0) << read_text(dir / "stderr.txt");
        EXPECT_EQ(occurrences(read_text(dir / "stderr.txt"), "the timeline cannot be written"), 1);
        EXPECT_EQ(wav_frames_if_consistent(dir / "frames" / "audio.wav"), count_frames(dir / "frames") * 800L);
    }
}

// A timeline into a 4 KB pipe that is never read: the frames do not wait for it, so SIGINT once
// the pipe is full ends the capture promptly, finished as for any SIGINT, and the lines the
// reader never took are counted at most once.
TEST(Timeline, APipeNeverReadHoldsUpNeitherTheFramesNorTheStop) {
    const fs::path dir = work_dir("timeline-full-pipe");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    ProgramStart start{dir, {"--timeline", "--capture", "tl"}};
    start.stdout_path = "/proc/self/fd/" + std::to_string(ends[1]);
    const pid_t child = start_program(start);
    ASSERT_GT(child, 0);
    ::close(ends[1]);
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (queued < 4096 - 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(::ioctl(ends[0], FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 4096 - 100) << read_text(dir / "stderr.txt");
    std::this_thread::sleep_for(100ms);
    ::kill(child, SIGINT);
    const int status = wait_for_exit(child, 5s);
    ::close(ends[0]);
    ASSERT_EQ(status, 0) << read_text(dir / "stderr.txt");
    const std::string err = read_text(dir / "stderr.txt");
    EXPECT_NE(err.find("captured " + std::to_string(count_frames(dir / "tl")) + " frames"), std::string::npos) << err;
    EXPECT_LE(occurrences(err, "timeline lines were dropped"), 1) << err;  // none when no line came after
    EXPECT_EQ(wav_frames_if_consistent(dir / "tl" / "audio.wav"), count_frames(dir / "tl") * 800L);
}

// A second signal while the capture finishes ends the program at once, by that signal.
TEST(SecondSignal, EndsTheProgramAtOnce) {
    const fs::path dir = work_dir("second-signal");
    const pid_t child = start_program(ProgramStart{dir, {"--capture", "x.mkv"}});
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(1s);
    ::kill(child, SIGINT);
    std::this_thread::sleep_for(20ms);
    ::kill(child, SIGINT);
    const int status = wait_for_status(child, 500ms);
    EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

// An ULTRASND far longer than any card setting plays silently with the same timing, said once.
TEST(Environment, OverlongUltrasndPlaysSilentlyAndSaysSo) {
    const fs::path dir = work_dir("ultrasnd");
    ProgramStart start{dir, {"--capture", "frames"}};
    start.environment = {{"ULTRASND", "240,3,3,5,5" + std::string(9000, ' ')}};
    const pid_t child = start_program(start);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_file(dir / "frames" / "frame_000240.png", 60s)) << read_text(dir / "stderr.txt");
    ::kill(child, SIGTERM);
    ASSERT_EQ(wait_for_exit(child, 30s), 0) << read_text(dir / "stderr.txt");
    EXPECT_EQ(occurrences(read_text(dir / "stderr.txt"), "ULTRASND"), 1);
    const std::string wav = read_text(dir / "frames" / "audio.wav");
    EXPECT_EQ(wav_frames_if_consistent(dir / "frames" / "audio.wav"), count_frames(dir / "frames") * 800L);
    EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos) << "not silent";
}

}  // namespace
}  // namespace tesmarak
