// Captures on small made-up runs: the PNG and WAV writers, a directory capture's frames and audio
// on the refresh clock, refusals, and the encoder's lossless .mkv and scaled .mp4 decoded again.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/capture/capture.h"
#include "host/os.h"
#include "support/environment.h"
#include "pc/clock.h"
#include "host/host_options.h"
#include "host/png_writer.h"
#include "host/progress.h"
#include "host/timeline.h"
#include "host/capture/wav_writer.h"

namespace tesmarak {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so callers check a size or
// decode the bytes before relying on them. Binary mode keeps the bytes as they are on platforms
// that translate line ends.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Removes whatever an earlier run left under this name, file or directory tree, and creates the
// parent only. The path itself does not exist on return: captures without force need that, and
// tests that put files inside create the directory first. Each test uses its own names, since a
// shared one would delete another test's output.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(TESMARAK_BINARY_DIR) / "tests" / "capture" / "work" / name;
    fs::remove_all(dir);
    fs::create_directories(dir.parent_path());
    return dir;
}

// No two pixels alike along a row or a column, every channel used: a flip, a swap of red and blue
// or a lost bit shows.
Frame16 test_picture(int seed) {
    Frame16 f;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            // Red steps with x and wraps every 32 columns, where x / 32 moves blue on, so a row
            // holds no repeats. Seed 1 at x 33, y 2 gives r 2, g 7, b 15, the pixel 4335. The seed
            // shifts red and green, which tells one picture from the next.
            const unsigned r = (x + seed) & 31, g = (y * 3 + seed) & 63, b = (x / 32 + y * 7) & 31;
            f.pixels[y * SCREEN_WIDTH + x] = static_cast<uint16_t>(r << 11 | g << 5 | b);
        }
    }
    return f;
}

// Width and height 0 with no pixels stand for a PNG that could not be decoded.
struct DecodedPng {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

DecodedPng decode_png(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    DecodedPng d;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
    // The format must be set between the two libpng calls: PNG_IMAGE_SIZE is computed from it, and
    // the second call writes three bytes a pixel into a buffer of that size.
    image.format = PNG_FORMAT_RGB;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    // The buffer is already sized here, so a fresh empty result is returned in place of d, keeping
    // failure recognisable.
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return {};
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    return d;
}

// The RGB565 pixel that an 8-bit RGB texel narrows back to.
uint16_t narrowed(const uint8_t* rgb) {
    // Dropping the low bits undoes the writer's widening exactly: red 16 is widened to 132, and
    // 132 >> 3 is 16 again; green 32 becomes 130, and 130 >> 2 is 32.
    return static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
}

// Decodes with libpng what encode_png wrote and compares it with the source, first on a whole
// picture at two scales, then on three chosen pixels.
TEST(PngWriter, WidensByRepeatingTopBitsAndScalesByRepeatingPixels) {
    const Frame16 picture = test_picture(5);
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encode_png(picture.pixels, SCREEN_WIDTH, SCREEN_HEIGHT, scale, bytes));
        const DecodedPng d = decode_png(bytes);
        ASSERT_EQ(d.width, SCREEN_WIDTH * scale);
        ASSERT_EQ(d.height, SCREEN_HEIGHT * scale);
        // Mismatches are counted and reported once, since a check per pixel could print hundreds
        // of thousands of failures at scale 3.
        int wrong = 0;
        for (int y = 0; y < d.height; ++y) {
            for (int x = 0; x < d.width; ++x) {
                // Integer division leads back to the source pixel: at scale 3, output columns 3, 4
                // and 5 all come from source column 1.
                const uint8_t* t = &d.rgb[(static_cast<size_t>(y) * d.width + x) * 3];
                if (narrowed(t) != picture.pixels[(y / scale) * SCREEN_WIDTH + x / scale]) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Full channels become 255, not 248; the top bit alone becomes 132 (red) and 130 (green).
    const uint16_t corners[] = {0xFFFF, 0x8410, 0x0000};
    std::vector<uint8_t> bytes;
    // A 3 by 1 picture. 0x8410 holds red 16, green 32 and blue 16: five bits widen as 16 << 3 | 16
    // >> 2 = 132, six bits as 32 << 2 | 32 >> 4 = 130.
    ASSERT_TRUE(encode_png(corners, 3, 1, 1, bytes));
    EXPECT_EQ(decode_png(bytes).rgb, (std::vector<uint8_t>{255, 255, 255, 132, 130, 132, 0, 0, 0}));
}

TEST(WavWriter, HeaderOfSixteenBitStereo) {
    // 1000 frames of two 16-bit samples are 4000 bytes, 0x0FA0, stored low byte first in the data
    // chunk. The RIFF size adds the 36 header bytes that follow it.
    const auto h = wav_header(1000, 48000, 2);
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 0xC4, 0x0F, 0, 0,   // 36 + 4000
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x80, 0xBB, 0, 0,                       // 48,000 frames a second
        0x00, 0xEE, 0x02, 0,                    // 192,000 bytes a second
        4, 0, 16, 0, 'd', 'a', 't', 'a', 0xA0, 0x0F, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), expected);
}

// Only the last extension counts, in either letter case; any other name, with or without a
// trailing slash, means a directory.
TEST(CaptureFormat, ByTheNamesEnding) {
    const std::pair<const char*, CaptureFormat> cases[] = {
        {"demo.mkv", CaptureFormat::MKV},   {"out/DEMO.MKV", CaptureFormat::MKV}, {"a.mp4", CaptureFormat::MP4},
        {"frames", CaptureFormat::DIRECTORY}, {"frames.d/", CaptureFormat::DIRECTORY},
        {"x.mkv.d", CaptureFormat::DIRECTORY}};
    for (const auto& [path, format] : cases) EXPECT_EQ(capture_format_of(path), format) << path;
    // Six digits padded with zeros, so that names sort in refresh order; the command for encoding
    // a directory uses the same pattern.
    EXPECT_EQ(capture_frame_name(0), "frame_000000.png");
    EXPECT_EQ(capture_frame_name(8842), "frame_008842.png");
}

// Audio of `frames` frames whose left sample is the clock of the frame and right its negative.
std::vector<int16_t> clock_audio(int64_t start, std::size_t frames) {
    // Left and right are interleaved, two samples a frame. The values fit 16 bits only while start
    // + frames stays below 32768; a later clock would wrap and no longer name its frame.
    std::vector<int16_t> a(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        a[2 * i] = static_cast<int16_t>(start + static_cast<int64_t>(i));
        a[2 * i + 1] = static_cast<int16_t>(-(start + static_cast<int64_t>(i)));
    }
    return a;
}

// Feeds audio and pictures separately by clock and refresh, then checks that both outputs cover
// refreshes 0 to 4 exactly. One refresh is 800 audio frames, 48,000 / 60.
TEST(DirectoryCapture, OneFramePerRefreshAndAudioOnTheSameClock) {
    const fs::path dir = fresh_dir("refreshes");
    Capture c;
    std::string error;
    ASSERT_TRUE(capture_begin(c, {dir.string(), 0, false}, error)) << error;
    // Audio from clock 100 (silence before), in pieces that do not line up with the frames.
    for (int64_t start = 100; start < 5000; start += 960) {
        // The pieces start at 100, 1060, 2020, 2980, 3940 and 4900. The fifth straddles the end of
        // the fifth refresh at 4000 and the sixth lies wholly beyond it, so both kinds of cut are
        // exercised.
        const auto a = clock_audio(start, 960);
        capture_audio(c, start, a.data(), 960);
    }
    // Shown at refreshes 1, 2 and 4: refresh 0 is black, refresh 3 repeats refresh 2.
    const Frame16 a = test_picture(1), b = test_picture(2), d = test_picture(4);
    ASSERT_TRUE(capture_picture(c, a, 1));
    ASSERT_TRUE(capture_picture(c, b, 2));
    ASSERT_TRUE(capture_picture(c, d, 4));
    ASSERT_TRUE(capture_end(c, error)) << error;
    // Three pictures make five frames, because the count runs from refresh 0 to the last one
    // shown.
    EXPECT_EQ(c.frames, 5);

    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(read_bytes(dir / capture_frame_name(i)));
    EXPECT_FALSE(fs::exists(dir / capture_frame_name(5)));
    const DecodedPng first = decode_png(frames[0]);
    // The size is asserted first: a PNG that failed to decode has no pixels, and the comparison
    // with black below would pass on two empty vectors.
    ASSERT_EQ(first.width, SCREEN_WIDTH);
    EXPECT_EQ(first.rgb, std::vector<uint8_t>(first.rgb.size(), 0));
    EXPECT_EQ(frames[3], frames[2]);
    EXPECT_NE(frames[4], frames[2]);
    // Byte 21 starts pixel 7 of the top row. It ties the last frame to the third picture, where
    // the line above only shows that it differs from frame 2.
    EXPECT_EQ(narrowed(&decode_png(frames[4]).rgb[3 * 7]), d.pixels[7]);

    // Five refreshes of audio exactly: the gap before clock 100 silent, the rest cut at 4000.
    const std::vector<uint8_t> wav = read_bytes(dir / AUDIO_FILE);
    // The header and 16,000 bytes. This has to stop the test on a mismatch, because the sample
    // lookup below indexes the file without a bounds check.
    ASSERT_EQ(wav.size(), WAV_HEADER_SIZE + 5 * REFRESH_PERIOD * 4);
    const auto header = wav_header(5 * REFRESH_PERIOD, 48000, 2);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
    auto sample = [&](int64_t frame, int channel) {
        // Four bytes a frame and two a channel, low byte first: frame 2345, channel 1 lies 9382
        // bytes after the header.
        const std::size_t at = WAV_HEADER_SIZE + static_cast<std::size_t>(frame) * 4 + static_cast<std::size_t>(channel) * 2;
        return static_cast<int16_t>(wav[at] | wav[at + 1] << 8);
    };
    // Frames 99 and 100 show where the silence ends, 2345 lies inside a later piece with its sign
    // proving the channel order, and 3999 is the last frame kept.
    EXPECT_EQ(sample(99, 0), 0);
    EXPECT_EQ(sample(100, 0), 100);
    EXPECT_EQ(sample(2345, 1), -2345);
    EXPECT_EQ(sample(3999, 0), 3999);
}

// Refusal first, then replacement, in one directory that holds both an older capture's files and a
// user's own.
TEST(DirectoryCapture, ReplacesAnOlderCaptureOnlyWithForce) {
    const fs::path dir = fresh_dir("force");
    fs::create_directories(dir);
    // Frame 9 is beyond the single frame captured below, so its absence afterwards shows that it
    // was deleted and not just overwritten.
    std::ofstream(dir / capture_frame_name(9)) << "old";
    std::ofstream(dir / AUDIO_FILE) << "old";
    // Names a capture never writes, however close: a user's own files.
    const char* kept[] = {"notes.txt", "frame_keep.png", "frame_12.png", "frame_0000001.png", "frame_000001.PNG",
                          "xframe_000001.png", "frame_000001.png.bak", "audio.wav.bak", "frame_00000a.png"};
    // Each name misses the frame pattern or the audio name in one respect: the number of digits, a
    // letter among them, the case of the ending, or something before or after it.
    for (const char* name : kept) std::ofstream(dir / name) << "mine";
    Capture c;
    std::string error;
    EXPECT_FALSE(capture_begin(c, {dir.string(), 0, false}, error));
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    // The same Capture object is used again, so a refused start must leave it fit for another.
    ASSERT_TRUE(capture_begin(c, {dir.string(), 0, true}, error)) << error;
    ASSERT_TRUE(capture_picture(c, test_picture(0), 0));
    ASSERT_TRUE(capture_end(c, error)) << error;
    EXPECT_FALSE(fs::exists(dir / capture_frame_name(9)));  // the older capture's frame is gone
    for (const char* name : kept) EXPECT_EQ(std::string(reinterpret_cast<const char*>(read_bytes(dir / name).data()), 4), "mine") << name;
    EXPECT_TRUE(fs::exists(dir / capture_frame_name(0)));
    // One refresh without any audio supplied still gives a WAV of full length, 3200 bytes of
    // samples.
    EXPECT_EQ(read_bytes(dir / AUDIO_FILE).size(), WAV_HEADER_SIZE + REFRESH_PERIOD * 4);

    // A plain file in the way of a directory, and an existing video, are refused too.
    const fs::path file = fresh_dir("file.mkv");
    std::ofstream(file) << "x";
    EXPECT_FALSE(capture_begin(c, {file.string(), 0, false}, error));
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
}

// A link in the place of an output is an existing output, dangling or not: refused without
// --force, replaced itself (never followed) with it.
TEST(CaptureOutput, LinksAreExistingOutputsAndAreNeverFollowed) {
    const fs::path dir = fresh_dir("links");
    fs::create_directories(dir);
    std::ofstream(dir / "mine.mkv") << "mine";
    // create_symlink takes the target first and the link second. Neither target.mkv nor target-dir
    // exists, so both links dangle.
    fs::create_symlink(dir / "target.mkv", dir / "dangling.mkv");
    fs::create_symlink(dir / "mine.mkv", dir / "to-mine.mkv");
    fs::create_symlink(dir / "target-dir", dir / "frames");
    for (const char* name : {"dangling.mkv", "to-mine.mkv", "frames"}) {
        SCOPED_TRACE(name);
        Capture c;
        std::string error;
        // Without force the refusal must name the link, whether its target exists or not.
        EXPECT_FALSE(capture_begin(c, {(dir / name).string(), 0, false}, error));
        EXPECT_NE(error.find("link"), std::string::npos) << error;
        ASSERT_TRUE(capture_begin(c, {(dir / name).string(), 0, true}, error)) << error;
        ASSERT_TRUE(capture_picture(c, test_picture(0), 0));
        ASSERT_TRUE(capture_end(c, error)) << error;
        // is_symlink looks at the name itself, so this shows that a real file or directory has
        // taken the link's place.
        EXPECT_FALSE(fs::is_symlink(dir / name));
    }
    // Had the capture written through a dangling link, its target would now exist; had it written
    // through the other, mine.mkv would have changed size.
    EXPECT_FALSE(fs::exists(dir / "target.mkv"));
    EXPECT_FALSE(fs::exists(dir / "target-dir"));
    EXPECT_EQ(read_bytes(dir / "mine.mkv").size(), 4u);
    EXPECT_TRUE(fs::exists(dir / "frames" / capture_frame_name(0)));
}

#ifndef _WIN32
// --force replaces files, links to files and earlier captures, never a device, FIFO or socket or
// a link to one, nor anything in /dev (a file of our own in /dev/shm stands in for /dev/stdout):
// each is refused with the reason and left as it was.
TEST(CaptureOutput, ForceNeverReplacesDevicesFifosSocketsOrSystemNames) {
    // Sets up one object of each refused kind, under video names and, for the FIFO and the device
    // link, directory names too, so that both output formats are tried.
    const fs::path dir = fresh_dir("special");
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir / "fifo.mkv").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo-frames").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.mkv", dir / "to-fifo.mkv");
    fs::create_symlink("/dev/null", dir / "to-null.mkv");
    fs::create_symlink("/dev/null", dir / "null-frames");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.mkv").string();
    // sun_path is a fixed array, and the strict comparison leaves room for the terminating zero
    // that strcpy adds.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding creates the socket's entry in the file system; no connection is needed.
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The process number keeps test runs at the same time from sharing this file, which lies
    // outside the work directory.
    const fs::path in_dev = "/dev/shm/tesmarak-force-" + std::to_string(getpid()) + ".mkv";
    std::ofstream(in_dev) << "mine";
    struct Case {
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "fifo.mkv", "is a FIFO"},           {dir / "fifo-frames", "is a FIFO"},
        {dir / "to-fifo.mkv", "a link to a FIFO"}, {dir / "to-null.mkv", "a link to a character device"},
        {dir / "null-frames", "a link to a character device"}, {dir / "socket.mkv", "is a socket"},
        {in_dev, "is in /dev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        struct stat before {}, after {};
        // lstat describes a link itself and not what it points to, so a replaced link would show
        // even if its target were untouched.
        ASSERT_EQ(lstat(c.path.c_str(), &before), 0);
        Capture capture;
        std::string error;
        if (capture_begin(capture, {c.path.string(), 0, true}, error)) {
            ADD_FAILURE() << "replaced";
            // A capture that opened against expectation is ended before the next case, so it does
            // not stay open.
            capture_end(capture, error);
            continue;
        }
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        ASSERT_EQ(lstat(c.path.c_str(), &after), 0);
        // The same inode and mode mean the same object, with its type and permissions unchanged; a
        // file deleted and made again would normally differ.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    close(listener);
    fs::remove(in_dev);
}
#endif  // devices, FIFOs and sockets: POSIX only

TEST(VideoCapture, WithoutTheEncoderTheMessageNamesItsPackage) {
    // Copied into a string because the pointer from getenv may not survive the change of PATH
    // below.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path empty = fresh_dir("empty-path");
    fs::create_directories(empty);
    // An empty directory as the whole PATH makes the encoder impossible to find, even on a machine
    // that has it installed.
    testing::set_environment("PATH", empty.string().c_str());
    Capture c;
    std::string error;
    const bool opened = capture_begin(c, {(empty / "x.mp4").string(), 0, false}, error);
    // PATH is restored before anything is checked, since later tests in this process start the
    // encoder through it.
    testing::set_environment("PATH", saved.c_str());
    EXPECT_FALSE(opened);
    // The expected reason depends on the build: one with video capture names the package to
    // install, one without says where video capture is to be found.
    const char* expected = video_capture_available() ? "Debian package ffmpeg" : "video capture is in the Linux build";
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(empty / "x.mp4"));
}

// Where there is no encoder, the message gives the directory capture and the encoder's command
// with the options the program would have given it, on the frames and the WAV.
TEST(VideoCapture, TheDirectoryCommandEncodesTheFramesAsTheProgramWould) {
    // The frames' directory takes its name from the video, out/x.mp4 giving out/x-frames, and
    // scale 3 turns 320 x 240 into the filter's 960:720.
    const std::string mp4 = video_from_directory_command(CaptureFormat::MP4, 3, 2, "out/x.mp4");
    EXPECT_EQ(mp4.find('\n'), std::string::npos);
    EXPECT_NE(mp4.find("tesmarak --capture out/x-frames, then ffmpeg -framerate 60 -i out/x-frames/frame_%06d.png "
                       "-i out/x-frames/audio.wav -map 0:v -map 1:a -vf scale=960:720:flags=neighbor -c:v libx264"),
              std::string::npos)
        << mp4;
    EXPECT_NE(mp4.find(" -f mp4 out/x.mp4"), std::string::npos) << mp4;
    const std::string mkv = video_from_directory_command(CaptureFormat::MKV, 1, 4, "x.mkv");
    // At scale 1 the codec options follow the maps directly, with no scale filter between them.
    EXPECT_NE(mkv.find("-i x-frames/audio.wav -map 0:v -map 1:a -c:v utvideo"), std::string::npos) << mkv;
    // Both inputs are files on disk here, so no pipe may be left among the arguments.
    EXPECT_EQ(mkv.find("pipe:"), std::string::npos) << mkv;
}

// Collects a command's standard output. The exit status is not looked at: a command that fails or
// cannot start shows as short or empty output, which callers catch by comparing size or text.
std::vector<uint8_t> run_output(const std::string& command) {
    std::vector<uint8_t> out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.insert(out.end(), buffer, buffer + n);
    pclose(p);
    return out;
}

// A few frames through the encoder: pictures at refreshes 0, 1 and 3 (2 repeats 1), audio
// throughout.
void capture_short_video(const fs::path& path, int scale) {
    // The ASSERT macros return from this function only, so after a failure the caller still runs
    // and its own checks on the output fail as well.
    Capture c;
    std::string error;
    ASSERT_TRUE(capture_begin(c, {path.string(), scale, false, 4}, error)) << error;
    const auto audio = clock_audio(0, 4 * REFRESH_PERIOD);
    // 3200 frames, exactly four refreshes, so the audio needs neither padding nor cutting and can
    // be compared whole.
    capture_audio(c, 0, audio.data(), 4 * REFRESH_PERIOD);
    for (int refresh : {0, 1, 3}) ASSERT_TRUE(capture_picture(c, test_picture(refresh), refresh));
    ASSERT_TRUE(capture_end(c, error)) << error;
}

TEST(VideoCapture, MkvDecodesToTheDisplaysPixelsAndTheSamples) {
    const fs::path path = fresh_dir("short.mkv");
    // Scale 0 leaves the choice to the format: here the frames keep the display's size, while the
    // .mp4 test passes 0 as well and gets three times that.
    capture_short_video(path, 0);
    const std::vector<uint8_t> video =
        run_output("ffmpeg -v error -i '" + path.string() + "' -map 0:v -f rawvideo -pix_fmt rgb24 -");
    // Four frames of three bytes a pixel. The size must hold before the loops index into the data.
    ASSERT_EQ(video.size(), 4u * SCREEN_PIXELS * 3);
    for (int i = 0; i < 4; ++i) {
        // Refresh 2 had no picture of its own and must show the one from refresh 1.
        const Frame16 expected = test_picture(i == 2 ? 1 : i);
        int wrong = 0;
        for (int k = 0; k < SCREEN_PIXELS; ++k) {
            if (narrowed(&video[(static_cast<size_t>(i) * SCREEN_PIXELS + k) * 3]) != expected.pixels[k]) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "frame " << i;
    }
    const std::vector<uint8_t> audio =
        run_output("ffmpeg -v error -i '" + path.string() + "' -map 0:a -f s16le -ac 2 -ar 48000 -");
    const auto expected = clock_audio(0, 4 * REFRESH_PERIOD);
    ASSERT_EQ(audio.size(), expected.size() * 2);
    // Compares memory directly, which relies on the host storing 16-bit samples low byte first, as
    // s16le does.
    EXPECT_EQ(0, std::memcmp(audio.data(), expected.data(), audio.size()));
}

// This format is lossy, so the streams' properties are checked and not the pixels or samples.
TEST(VideoCapture, Mp4IsH264AndAacScaledThreeTimes) {
    const fs::path path = fresh_dir("short.mp4");
    capture_short_video(path, 0);
    const std::vector<uint8_t> probe = run_output(
        "ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt,sample_rate -of csv=p=0 '" +
        path.string() + "'");
    EXPECT_EQ(std::string(probe.begin(), probe.end()), "h264,960,720,yuv420p\naac,48000\n");
}

TEST(CaptureOptions, AcceptedAndRefused) {
    // The argument list is taken by value so that the program name can be put in front, where
    // argv[0] belongs, without changing the caller's list.
    auto parse = [](std::vector<const char*> args, HostOptions& options, std::string& error) {
        args.insert(args.begin(), "tesmarak");
        return parse_host_options(static_cast<int>(args.size()), args.data(), options, error);
    };
    HostOptions o;
    std::string error;
    // Options with a value are accepted both as two arguments and joined by an equals sign.
    ASSERT_TRUE(parse({"--capture", "x.mkv", "--capture-scale=2", "--force", "--timeline"}, o, error)) << error;
    EXPECT_EQ(o.capture, "x.mkv");
    EXPECT_EQ(o.capture_scale, 2);
    EXPECT_TRUE(o.force && o.timeline);
    ASSERT_TRUE(parse({"--capture=frames", "--no-sound"}, o, error)) << error;
    EXPECT_EQ(o.capture, "frames");
    // The same options object held scale 2 after the parse before, so 0 here shows that each parse
    // starts from the defaults.
    EXPECT_EQ(o.capture_scale, 0);
    ASSERT_TRUE(parse({"--capture", "./-x.mkv"}, o, error)) << error;  // the way to name it
    EXPECT_EQ(o.capture, "./-x.mkv");
    // 9 is the largest scale accepted; 10 and 0 are among the refused lists below.
    ASSERT_TRUE(parse({"--capture", "x.mp4", "--capture-scale", "9"}, o, error)) << error;
    EXPECT_EQ(o.capture_scale, 9);
    // The upload option needs a video name, and the upper-case ending counts as one.
    ASSERT_TRUE(parse({"--for-upload", "--capture", "x.MKV"}, o, error)) << error;
    EXPECT_TRUE(o.for_upload);
    // These cover missing values, scales out of range, options that need a capture but have none,
    // options that clash with one, repeats, and names that begin with a dash. The upload option is
    // refused without a video or with a scale of its own.
    const std::vector<std::vector<const char*>> refused = {
        {"--capture"}, {"--capture="}, {"--capture", "a", "--capture-scale", "10"}, {"--capture", "a", "--capture-scale", "0"},
        {"--force"}, {"--capture-scale", "2"}, {"--capture", "a", "--unthrottled"}, {"--capture", "a", "--fullscreen"},
        {"--scale", "2", "--capture", "a"}, {"--capture", "a", "--capture", "b"}, {"--capture", "--help"},
        {"--capture=-x.mkv"}, {"--capture", "a", "--capture-scale", "2", "--capture-scale", "2"},
        {"--for-upload"}, {"--capture", "frames", "--for-upload"}, {"--capture", "x.mp4", "--for-upload", "--capture-scale", "3"}};
    for (const auto& args : refused) {
        EXPECT_FALSE(parse(args, o, error)) << args.back();
        EXPECT_FALSE(error.empty());
    }
}

TEST(Timeline, JsonLines) {
    // The last number is written under the key scene for a scene event and under value for a sync
    // event; times get three decimals, 30.74 becoming 30.740.
    TimelineEvent scene{TimelineEvent::SCENE, 1844, 30.74, 4, 0, 2};
    EXPECT_EQ(timeline_json(scene), R"({"event":"scene","frame":1844,"time":30.740,"order":4,"row":0,"scene":2})");
    TimelineEvent sync{TimelineEvent::SYNC, 836, 13.92, 1, 52, 1};
    EXPECT_EQ(timeline_json(sync), R"({"event":"sync","frame":836,"time":13.920,"order":1,"row":52,"value":1})");
}

TEST(Progress, BarAndPlainLines) {
    // Half the frames fill 15 of the 30 cells. The time left is the elapsed time scaled by the
    // frames still to come, here 3.2 seconds again, shown as 0:03.
    EXPECT_EQ(progress_bar_line(4421, 8842, 3.2),
              "[###############               ]  50%  4421/8842 frames  0:03 elapsed  0:03 left");
    // The percentage is cut, not rounded: 884 of 8842 is 9.998 %, shown as 9. The 7958 frames left
    // at 884 a second take about 9 seconds.
    EXPECT_EQ(progress_plain_line(884, 8842, 1.0), "capture: 9% (884 of about 8842 frames), 0:01 elapsed, about 0:09 left");
    // Past the estimate it stays below 100 % until the end.
    EXPECT_EQ(progress_plain_line(9000, 8842, 75.0).substr(0, 13), "capture: 99% ");
}

}  // namespace
}  // namespace tesmarak
