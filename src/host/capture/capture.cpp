#include "host/capture/capture.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pc/clock.h"
#include "host/capture/ffmpeg_pipe.h"
#include "host/capture/raw_stream.h"
#include "host/os.h"
#include "host/png_writer.h"
#include "host/capture/wav_writer.h"

namespace tesmarak {

namespace {
constexpr int AUDIO_CHANNELS = 2;
constexpr uint32_t AUDIO_RATE = static_cast<uint32_t>(CLOCK_RATE);  // one audio frame per clock unit
}  // namespace

// The workers of a capture. The main thread renders and hands on copies of the pictures; a
// directory's frames are encoded and written by `threads` PNG workers in any order (each file's
// name and bytes depend only on its frame), a video's pictures are widened and written into the
// encoder's pipes, with the audio, by one writer thread in order. The queue is bounded, so
// rendering runs at most a few frames ahead. A worker that meets an error notes it (the first
// frame that failed wins) and wakes the main thread, whose next call returns false; no thread
// waits on another that has stopped. After a failure the PNG workers still write the queued
// frames before the first that failed (so the frames kept have no gap), the encoder's writer
// drops everything.
struct Workers {
    struct Job {
        int64_t frame = 0;
        Frame16 picture;               // a video frame or a directory frame
        std::vector<uint8_t> audio;    // or, for a video, audio bytes
        bool is_audio = false;
    };
    std::mutex mutex;
    std::condition_variable work, room;
    std::deque<Job> jobs;
    std::size_t capacity = 0;
    bool keep_prefix = false;  // after a failure, still do the jobs of earlier frames
    bool closing = false;
    std::atomic<bool> failed{false};
    int64_t failed_frame = INT64_MAX;  // the first frame that could not be written
    std::string error;
    bool out_of_memory = false;  // a worker found no memory: the capture is not kept
    std::vector<std::thread> threads;

    void fail(int64_t frame, const std::string& message, bool memory = false) {
        std::lock_guard lock(mutex);
        if (memory) out_of_memory = true;
        if (frame < failed_frame || !failed) {
            failed_frame = frame;
            error = message;
        }
        failed = true;
        if (!keep_prefix) jobs.clear();
        room.notify_all();
        work.notify_all();
    }
    std::string first_error() {
        std::lock_guard lock(mutex);
        return error;
    }
    // Queues a job, waiting for room; false once a worker has failed.
    bool push(Job&& job) {
        std::unique_lock lock(mutex);
        room.wait(lock, [this] { return jobs.size() < capacity || failed; });
        if (failed) return false;
        jobs.push_back(std::move(job));
        work.notify_one();
        return true;
    }
    // The next job, or false once closing and nothing is left (or a worker failed and no job
    // before its frame is left).
    bool pop(Job& job) {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return !jobs.empty() || closing || failed; });
        if (failed) {
            std::erase_if(jobs, [this](const Job& j) { return j.frame >= failed_frame; });
            room.notify_all();
        }
        if (jobs.empty()) return false;
        job = std::move(jobs.front());
        jobs.pop_front();
        room.notify_one();
        return true;
    }
    // Lets the workers finish what is queued and waits for them.
    void close_and_join() {
        {
            std::lock_guard lock(mutex);
            closing = true;
            work.notify_all();
        }
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
};

struct CaptureSession {
    std::string path;
    Frame16 last{};               // the picture of the last refresh written
    std::vector<int16_t> held;    // audio received beyond the video's end, interleaved
    int64_t audio_received = 0;   // clock at the end of the audio received so far
    Workers workers;
    // Directory.
    bool made_directory = false;  // the capture made it (and may remove it again)
    int wav = -1;
    // Video.
    EncoderPipe encoder;
    int output = -1;  // the file the encoder writes into
};

Capture::Capture() = default;
Capture::~Capture() {
    if (session) {
        session->workers.fail(-1, "the capture was not ended");
        session->workers.close_and_join();
        if (session->wav >= 0) close(session->wav);
        if (session->output >= 0) close(session->output);
        encoder_abandon(session->encoder);
    }
}

namespace {

// The lossless codec, measured on the demo's first 3,000 frames fed in each codec's own pixel
// format (encoder wall and CPU time with 15 threads; size): FFV1 version 3 in 16 slices 7.6 s,
// 22.3 s, 109 MB; in 30 slices 5.5 s, 21.5 s, 111 MB; Ut Video 1.5 s, 6.0 s, 119 MB; FFmpeg's
// Huffyuv 3.2 s, 6.0 s, 228 MB. Only Ut Video keeps a capture well ahead of 12 times real time.
// Measured on 30 s of the demo at crf 23 (PSNR of the luma and chroma planes against the
// lossless frames in the same 4:2:0 format; wall and CPU time of the encoder on a shared machine;
// size): medium 40.6 dB, 34 s, 227 s, 14.4 MB; faster 40.7 dB, 28 s, 135 s, 15.5 MB; veryfast
// 40.1 dB, 28 s, 75 s, 13.3 MB; superfast 40.5 dB, 23 s, 55 s, 17.9 MB; ultrafast 40.5 dB, 11 s,
// 25 s, 25.3 MB. Over the whole demo: medium 42.3 dB, superfast 42.2 dB, ultrafast 42.0 dB.
// Ultrafast keeps 40 dB at less than half the cost of the next one, for files about 75 % larger
// than medium's.
constexpr const char* X264_PRESET = "ultrafast";
// Made for video sites: see the README's table.
constexpr const char* UPLOAD_PRESET = "superfast";
constexpr const char* UPLOAD_CRF = "20";
constexpr std::size_t VIDEO_FRAMES_AHEAD = 8;  // pictures queued for the encoder's writer
constexpr std::size_t PNG_FRAMES_AHEAD = 2;    // pictures queued per PNG worker

void fail(Capture& c, const std::string& error) {
    if (!c.failed) c.error = error;
    c.failed = true;
}

std::string wav_path(const CaptureSession& s) { return s.path + "/" + AUDIO_FILE; }

// Writes as much of `bytes` as the file takes; the count written.
std::size_t write_all(int fd, const void* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // At most 1 GiB a call: Windows' write takes an unsigned count.
        const auto count = static_cast<unsigned>(std::min<std::size_t>(size - done, std::size_t{1} << 30));
        const ssize_t n = write(fd, static_cast<const uint8_t*>(bytes) + done, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The WAV's header says how much audio it holds after every write, so a capture cut short for
// any reason, a full disk or the end of the process included, leaves a WAV that matches its data.
// Rewriting the header needs no new space on the disk.
bool update_wav_header(Capture& c) {
    const auto header = wav_header(static_cast<uint32_t>(c.audio_frames), AUDIO_RATE, AUDIO_CHANNELS);
    return write_at(c.session->wav, header.data(), header.size(), 0);
}

// Audio held back up to the end of the video written so far goes out.
void write_audio_until(Capture& c, int64_t end) {
    CaptureSession& s = *c.session;
    const int64_t n = std::min<int64_t>(end - c.audio_frames, static_cast<int64_t>(s.held.size() / AUDIO_CHANNELS));
    if (n <= 0 || c.failed) return;
    constexpr std::size_t FRAME_BYTES = AUDIO_CHANNELS * sizeof(int16_t);
    const std::size_t bytes = static_cast<std::size_t>(n) * FRAME_BYTES;
    if (c.format == CaptureFormat::DIRECTORY) {
        const std::size_t written = write_all(s.wav, s.held.data(), bytes);
        const int saved = errno;
        c.audio_frames += static_cast<int64_t>(written / FRAME_BYTES);
        if (written < bytes) {
            // Only whole frames stay, and the header says how many.
            if (ftruncate(s.wav, static_cast<off_t>(WAV_HEADER_SIZE + static_cast<std::size_t>(c.audio_frames) * FRAME_BYTES)) != 0) {}
            fail(c, "cannot write " + wav_path(s) + ": " + std::strerror(saved));
        }
        if (!update_wav_header(c)) fail(c, "cannot write " + wav_path(s) + ": " + std::strerror(errno));
    } else {
        Workers::Job job;
        job.is_audio = true;
        const auto* first = reinterpret_cast<const uint8_t*>(s.held.data());
        job.audio.assign(first, first + bytes);
        if (!s.workers.push(std::move(job))) fail(c, s.workers.first_error());
        c.audio_frames += n;
    }
    s.held.erase(s.held.begin(), s.held.begin() + static_cast<std::ptrdiff_t>(n * AUDIO_CHANNELS));
}

// The encoder gets 8-bit RGB widened as in the PNG frames (top bits repeated), so a lossless video
// decodes to values that narrow back to the display's pixels; its own conversion of RGB565 would
// be the encoder's choice. It goes as planar green, blue, red: the lossless codec takes that as it
// is, and for H.264 it is what costs least here (it vectorises) while the encoder's conversion to
// 4:2:0 costs the same from either layout.
void widen_to_gbr_planes(const Frame16& picture, std::vector<uint8_t>& planes) {
    planes.resize(static_cast<std::size_t>(SCREEN_PIXELS) * 3);
    uint8_t* green = planes.data();
    uint8_t* blue = green + SCREEN_PIXELS;
    uint8_t* red = blue + SCREEN_PIXELS;
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const unsigned p = picture.pixels[i];
        const unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        green[i] = static_cast<uint8_t>(g << 2 | g >> 4);
        blue[i] = static_cast<uint8_t>(b << 3 | b >> 2);
        red[i] = static_cast<uint8_t>(r << 3 | r >> 2);
    }
}

std::string exception_text(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
}

// A PNG worker: encodes and writes directory frames until the queue closes.
void png_worker(Workers& w, const std::string& path, int scale) {
    std::vector<uint8_t> png;
    Workers::Job job;
    while (w.pop(job)) {
        std::string error;
        try {
            if (!encode_png(job.picture.pixels, SCREEN_WIDTH, SCREEN_HEIGHT, scale, png)) {
                // libpng fails only for want of memory
                w.fail(job.frame, "out of memory (cannot encode a frame as PNG)", true);
            } else if (!write_new_file(path + "/" + capture_frame_name(job.frame), png, error)) {
                w.fail(job.frame, error);
            }
        } catch (const std::exception& e) {
            w.fail(job.frame, exception_text(e), dynamic_cast<const std::bad_alloc*>(&e) != nullptr);
        }
    }
}

RawStreamFormat raw_stream_format(bool for_upload) {
    constexpr int rate = static_cast<int>(CLOCK_RATE / REFRESH_PERIOD);
    if (for_upload) return RawStreamFormat{UPLOAD_WIDTH, UPLOAD_HEIGHT, RAW_I420, static_cast<int>(AUDIO_RATE), AUDIO_CHANNELS, rate};
    return RawStreamFormat{SCREEN_WIDTH, SCREEN_HEIGHT, RAW_GBR_PLANES, static_cast<int>(AUDIO_RATE), AUDIO_CHANNELS, rate};
}

// The time of a clock count in whole milliseconds, rounded down. The encoder times the pictures by
// their rate and the sound by its samples, so the blocks' times only keep the two in step.
int64_t milliseconds_of(int64_t clock) { return clock * 1000 / static_cast<int64_t>(CLOCK_RATE); }

// The encoder's writer: widens pictures and writes them and the audio into its input, in order,
// as one stream.
void encoder_writer(Workers& w, EncoderPipe& encoder, bool for_upload) {
    std::vector<uint8_t> header;
    raw_stream_header(raw_stream_format(for_upload), header);
    std::string error;
    if (!encoder_write(encoder, header.data(), header.size(), error)) w.fail(0, error);
    std::vector<uint8_t> picture;
    int64_t audio_clock = 0;  // where the next audio block starts
    Workers::Job job;
    while (w.pop(job)) {
        try {
            header.clear();
            const std::vector<uint8_t>* bytes = &job.audio;
            if (job.is_audio) {
                raw_stream_block_start(true, milliseconds_of(audio_clock), job.audio.size(), header);
                audio_clock += static_cast<int64_t>(job.audio.size() / (AUDIO_CHANNELS * sizeof(int16_t)));
            } else {
                if (for_upload) {
                    widen_for_upload(job.picture, picture);
                } else {
                    widen_to_gbr_planes(job.picture, picture);
                }
                raw_stream_block_start(false, milliseconds_of(job.frame * REFRESH_PERIOD), picture.size(), header);
                bytes = &picture;
            }
            if (!encoder_write(encoder, header.data(), header.size(), error) ||
                !encoder_write(encoder, bytes->data(), bytes->size(), error)) {
                w.fail(job.frame, error);
            }
        } catch (const std::exception& e) {
            w.fail(job.frame, exception_text(e), dynamic_cast<const std::bad_alloc*>(&e) != nullptr);
        }
    }
}

bool write_frame(Capture& c, const Frame16& picture) {
    CaptureSession& s = *c.session;
    Workers::Job job;
    job.frame = c.frames;
    job.picture = picture;
    if (!s.workers.push(std::move(job))) {
        fail(c, s.workers.first_error());
        return false;
    }
    ++c.frames;
    write_audio_until(c, c.frames * REFRESH_PERIOD);
    return !c.failed;
}

}  // namespace

namespace {

// The BT.709 limited-range Y, Cb and Cr of every RGB565 value, widened as everywhere else.
struct UploadColours {
    std::vector<uint8_t> y, cb, cr;
    UploadColours() : y(65536), cb(65536), cr(65536) {
        auto level = [](double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
        for (unsigned p = 0; p < 65536; ++p) {
            const unsigned r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
            const double r = (r5 << 3 | r5 >> 2) / 255.0, g = (g6 << 2 | g6 >> 4) / 255.0, b = (b5 << 3 | b5 >> 2) / 255.0;
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            y[p] = level(16 + 219 * luma);
            cb[p] = level(128 + 224 * (b - luma) / 1.8556);
            cr[p] = level(128 + 224 * (r - luma) / 1.5748);
        }
    }
};

}  // namespace

// Luma repeats each pixel 9 x 9. A chroma sample covers 2 x 2 luma samples, which straddle two
// pixels in one line or column of 9: it is the mean of the four samples' chroma, as a scaler
// followed by a 4:2:0 conversion would give.
void widen_for_upload(const Frame16& picture, std::vector<uint8_t>& frame) {
    constexpr int S = UPLOAD_SCALE, W = UPLOAD_WIDTH, H = UPLOAD_HEIGHT;
    constexpr int PW = SCREEN_WIDTH * S, PH = SCREEN_HEIGHT * S, X0 = (W - PW) / 2, Y0 = (H - PH) / 2;
    static_assert(X0 % 2 == 0 && Y0 % 2 == 0, "the bars end on a chroma sample");
    constexpr std::size_t LUMA = static_cast<std::size_t>(W) * H, CHROMA = LUMA / 4;
    static const UploadColours colours;
    if (frame.size() != LUMA + 2 * CHROMA) {
        frame.assign(LUMA, 16);
        frame.resize(LUMA + 2 * CHROMA, 128);
    }
    const uint16_t* pixels = picture.pixels;
    for (int sy = 0; sy < SCREEN_HEIGHT; ++sy) {
        uint8_t* row = frame.data() + static_cast<std::size_t>(Y0 + sy * S) * W + X0;
        for (int sx = 0; sx < SCREEN_WIDTH; ++sx) std::memset(row + sx * S, colours.y[pixels[sy * SCREEN_WIDTH + sx]], S);
        for (int r = 1; r < S; ++r) std::memcpy(row + r * W, row, PW);
    }
    // Per picture line, the sums of the two chroma values under each chroma column.
    static const auto columns = [] {
        std::array<std::array<uint16_t, PW / 2>, 2> c{};
        for (int cx = 0; cx < PW / 2; ++cx) {
            c[0][cx] = static_cast<uint16_t>(2 * cx / S);
            c[1][cx] = static_cast<uint16_t>((2 * cx + 1) / S);
        }
        return c;
    }();
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* value = plane == 0 ? colours.cb.data() : colours.cr.data();
        uint8_t* out = frame.data() + LUMA + plane * CHROMA + static_cast<std::size_t>(Y0 / 2) * (W / 2) + X0 / 2;
        std::array<uint16_t, PW / 2> sums[2];
        int summed[2] = {-1, -1};
        auto line_sums = [&](int sy, int slot) {
            if (summed[slot] == sy) return;
            const uint16_t* line = pixels + sy * SCREEN_WIDTH;
            for (int cx = 0; cx < PW / 2; ++cx) {
                sums[slot][cx] = static_cast<uint16_t>(value[line[columns[0][cx]]] + value[line[columns[1][cx]]]);
            }
            summed[slot] = sy;
        };
        for (int cy = 0; cy < PH / 2; ++cy, out += W / 2) {
            line_sums(2 * cy / S, 0);
            line_sums((2 * cy + 1) / S, 1);
            for (int cx = 0; cx < PW / 2; ++cx) out[cx] = static_cast<uint8_t>((sums[0][cx] + sums[1][cx] + 2) >> 2);
        }
    }
}

bool is_capture_file_name(const std::string& name) {
    if (name == AUDIO_FILE) return true;
    const std::size_t prefix = std::strlen(FRAME_PREFIX);
    if (name.size() != prefix + 6 + 4 || name.compare(0, prefix, FRAME_PREFIX) != 0 ||
        name.compare(prefix + 6, 4, ".png") != 0) {
        return false;
    }
    for (std::size_t i = prefix; i < prefix + 6; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

namespace {

// Removes the files of an earlier directory capture, and only those: the exact names a capture
// writes. A link with such a name goes, never what it points to.
bool clear_directory_capture(const std::string& path, std::string& error) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename().string();
        if (is_capture_file_name(name) && !std::filesystem::remove(entry.path(), ec)) break;
    }
    if (ec) {
        error = "cannot clear " + path + ": " + ec.message();
        return false;
    }
    return true;
}

const char* special_kind(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::character: return "a character device";
        case std::filesystem::file_type::block: return "a block device";
        case std::filesystem::file_type::fifo: return "a FIFO";
        case std::filesystem::file_type::socket: return "a socket";
        default: return nullptr;
    }
}

// Whether --force may replace what stands at `path`: a file, a link or a directory, never a
// device, FIFO or socket or a link to one, and nothing in /dev, /proc or /sys, whose names belong
// to the system (/dev/stdout is a link there).
bool may_replace(const std::string& path, std::string& error) {
    std::error_code ec;
    const std::filesystem::file_status own = std::filesystem::symlink_status(path, ec);
    const char* kind = special_kind(own.type());
    bool through_link = false;
    if (kind == nullptr && std::filesystem::is_symlink(own)) {
        const std::filesystem::file_status target = std::filesystem::status(path, ec);
        if (!ec) {
            kind = special_kind(target.type());
            through_link = true;
        }
    }
    if (kind != nullptr) {
        error = path + " is " + (through_link ? "a link to " : "") + kind +
                ", which --force never replaces (only a file, a link to one or an earlier capture)";
        return false;
    }
    // Where the name is: its folder with every link resolved, then the name itself.
    const std::filesystem::path name = std::filesystem::path(path).filename();
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path where = std::filesystem::canonical(folder, ec) / name;
    if (ec) {
        error = "cannot replace " + path + ": " + ec.message();
        return false;
    }
    for (const char* system : {"/dev", "/proc", "/sys"}) {
        const std::string s = where.string(), root = system;
        if (s == root || s.rfind(root + "/", 0) == 0) {
            error = path + " is in " + root + ", where --force replaces nothing";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string capture_frame_name(int64_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06lld.png", FRAME_PREFIX, static_cast<long long>(frame));
    return name;
}

std::vector<std::string> encoder_arguments(CaptureFormat format, int scale, int threads, const std::string& output,
                                           bool for_upload) {
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    // One stream on stdin (raw_stream.h): raw 8-bit pictures as planar green, blue, red (or, made
    // for video sites, the final 4:2:0 frames) and the player's 48 kHz stereo. Its tracks say
    // everything, so nothing is probed; the pictures are timed by the display's 60 Hz.
    a.insert(a.end(), {"-probesize", "32", "-analyzeduration", "0", "-f", "matroska", "-r", "60", "-i", "pipe:0",
                       "-map", "0:v", "-map", "0:a"});
    if (for_upload) {
        // The frames come scaled and converted (the encoder's scaler would do that on one thread,
        // at a third of real time): H.264 High, tagged BT.709, AAC at 320 kbit/s or FLAC. Twice
        // as many frame threads as processors keep them busy while frames wait for the rows of
        // their references (81 frames a second against 65 with one per processor).
        a.insert(a.end(), {"-c:v", "libx264", "-preset", UPLOAD_PRESET, "-crf", UPLOAD_CRF, "-profile:v", "high",
                           "-x264-params", "aq-mode=0", "-threads", std::to_string(2 * threads), "-colorspace", "bt709", "-color_primaries", "bt709",
                           "-color_trc", "bt709", "-color_range", "tv"});
        if (format == CaptureFormat::MKV) {
            a.insert(a.end(), {"-c:a", "flac", "-f", "matroska"});
        } else {
            a.insert(a.end(), {"-c:a", "aac", "-b:a", "320k", "-movflags", "+faststart", "-f", "mp4"});
        }
        a.push_back(output);
        return a;
    }
    if (scale > 1) {
        a.insert(a.end(), {"-vf", "scale=" + std::to_string(SCREEN_WIDTH * scale) + ":" +
                                      std::to_string(SCREEN_HEIGHT * scale) + ":flags=neighbor"});
    }
    if (format == CaptureFormat::MKV) {
        // Ut Video: lossless, coded frame by frame on the encoder's threads, about four times
        // less CPU than FFV1 for 10 % more bytes.
        a.insert(a.end(), {"-c:v", "utvideo", "-pred", "left", "-threads", std::to_string(threads), "-c:a", "flac",
                           "-f", "matroska"});
    } else {
        a.insert(a.end(), {"-c:v", "libx264", "-preset", X264_PRESET, "-crf", "23", "-threads", std::to_string(threads),
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
                           "-f", "mp4"});
    }
    a.push_back(output);
    return a;
}

// Where the encoder is not in the build: how a directory capture and the encoder make the same
// video, with the same output options.
std::string video_from_directory_command(CaptureFormat format, int scale, int threads, const std::string& path) {
    const std::string frames = path.substr(0, path.size() - std::filesystem::path(path).extension().string().size()) +
                               "-frames";
    std::string command = std::string(ENCODER_PROGRAM) + " -framerate 60 -i " + frames + "/frame_%06d.png -i " + frames +
                          "/audio.wav";
    const std::vector<std::string> arguments = encoder_arguments(format, scale, threads, path, false);
    // The program's encoder reads one stream (pictures and sound); here the sound is the second
    // input.
    bool outputs = false;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        outputs = outputs || arguments[i] == "-map";
        if (outputs) command += " " + (arguments[i] == "0:a" ? std::string("1:a") : arguments[i]);
    }
    command += " " + path;
    return "video capture is in the Linux build; a directory capture makes the same video: tesmarak --capture " +
           frames + ", then " + command;
}

namespace {

// Starts up to `count` workers running f(args...); where the system gives fewer threads, the
// capture runs on those it gave. The number started; at 0 the reason is in `error`.
template <typename F, typename... Args>
int start_workers(Workers& w, int count, std::string& error, F f, Args... args) {
    for (int i = 0; i < count; ++i) {
        try {
            w.threads.emplace_back(f, args...);
        } catch (const std::exception& e) {
            if (w.threads.empty()) error = exception_text(e);
            break;
        }
    }
    return static_cast<int>(w.threads.size());
}

// Ends the session and removes everything it wrote: the video, or a directory capture's frames
// and WAV, and the directory when it made it. What was removed, for the message.
std::string discard_session(Capture& c) {
    CaptureSession& s = *c.session;
    s.workers.fail(-1, "the capture was abandoned");
    s.workers.close_and_join();
    encoder_abandon(s.encoder);
    std::string removed;
    if (s.output >= 0) {
        removed = remove_own_file(s.output, s.path);
        close(s.output);
        s.output = -1;
    }
    if (s.wav >= 0) {
        close(s.wav);
        s.wav = -1;
        for (int64_t f = 0; f < c.frames; ++f) unlink((s.path + "/" + capture_frame_name(f)).c_str());
        unlink(wav_path(s).c_str());
        removed = "the frames and " + wav_path(s) + " were removed";
    }
    if (s.made_directory && rmdir(s.path.c_str()) == 0) removed = s.path + " was removed";
    c.session.reset();
    return removed;
}

bool open_output(Capture& c, const CaptureSettings& settings, std::string& error);

}  // namespace

bool capture_begin(Capture& c, const CaptureSettings& settings, std::string& error) {
    c.session.reset();
    try {
        if (open_output(c, settings, error)) return true;
    } catch (const std::exception& e) {
        error = exception_text(e);
    }
    if (c.session) {  // nothing of a capture that never began stays
        const std::string removed = discard_session(c);
        if (!removed.empty()) error += "; " + removed;
    }
    return false;
}

std::string capture_discard(Capture& c) { return c.session ? discard_session(c) : ""; }

namespace {

bool open_output(Capture& c, const CaptureSettings& settings, std::string& error) {
    c.format = capture_format_of(settings.path);
    c.scale = settings.for_upload ? UPLOAD_SCALE
              : settings.scale > 0 ? settings.scale
                                   : (c.format == CaptureFormat::MP4 ? MP4_DEFAULT_SCALE : 1);
    c.for_upload = settings.for_upload && c.format != CaptureFormat::DIRECTORY;
    c.frames = c.audio_frames = 0;
    c.failed = false;
    c.error.clear();
    if (settings.path.empty()) {
        error = "the capture needs a file or directory name";
        return false;
    }
    if (c.scale > MAX_CAPTURE_SCALE) {
        error = "the capture scale is at most " + std::to_string(MAX_CAPTURE_SCALE);
        return false;
    }
    const std::string& path = settings.path;
    // A link counts as an existing output, dangling or not, and is never followed: --force
    // replaces the link itself.
    const PathKind kind = path_kind(path);
    bool exists = kind != PathKind::MISSING;
    const bool link = kind == PathKind::LINK;
    if (exists && settings.force && !may_replace(path, error)) return false;
    c.session = std::make_unique<CaptureSession>();
    CaptureSession* session = c.session.get();
    session->path = path;

    if (c.format == CaptureFormat::DIRECTORY) {
        std::error_code ec;
        if (link && !settings.force) {
            error = path + " already exists as a link (--force replaces the link with a directory)";
            return false;
        }
        if (exists && !link && kind != PathKind::DIRECTORY) {
            error = path + " exists and is not a directory";
            return false;
        }
        if (exists && !link && !std::filesystem::is_empty(path, ec) && !settings.force) {
            error = path + " already exists and is not empty (--force replaces its capture)";
            return false;
        }
        if (link) {
            if (unlink(path.c_str()) != 0) {
                error = "cannot replace " + path + ": " + std::strerror(errno);
                return false;
            }
            exists = false;
        }
        if (exists && !clear_directory_capture(path, error)) return false;
        if (!exists) {
            const std::filesystem::path parent = std::filesystem::path(path).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
            if (!make_directory(path)) {
                error = "cannot create " + path + ": " + std::strerror(errno);
                return false;
            }
            session->made_directory = true;
        }
        session->wav = create_new_file(wav_path(*session), error);
        if (session->wav < 0) return false;
        const auto header = wav_header(0, AUDIO_RATE, AUDIO_CHANNELS);
        if (write_all(session->wav, header.data(), header.size()) != header.size()) {
            error = "cannot write " + wav_path(*session) + ": " + std::strerror(errno);
            return false;
        }
        session->workers.keep_prefix = true;
        const int threads = start_workers(session->workers, std::max(settings.threads, 1), error, png_worker,
                                          std::ref(session->workers), session->path, c.scale);
        if (threads == 0) {
            error = "cannot start a thread to write the frames: " + error;
            return false;
        }
        session->workers.capacity = PNG_FRAMES_AHEAD * static_cast<std::size_t>(threads);
    } else {
        if (exists && !settings.force) {
            error = path + (link ? " already exists as a link (--force replaces the link)" : " already exists (--force replaces it)");
            return false;
        }
        if (exists && !link && kind == PathKind::DIRECTORY) {
            error = path + " is a directory";
            return false;
        }
        if (!video_capture_available()) {
            error = video_from_directory_command(c.format, c.scale, std::max(settings.threads, 1), path);
            return false;
        }
        const std::string program = find_program(ENCODER_PROGRAM);
        if (program.empty()) {
            error = std::string("a video capture needs ") + ENCODER_PROGRAM + ", which is not on PATH (Debian package " +
                    ENCODER_PACKAGE + "); a directory name captures PNG frames and a WAV without it";
            return false;
        }
        if (exists && unlink(path.c_str()) != 0) {
            error = "cannot replace " + path + ": " + std::strerror(errno);
            return false;
        }
        session->output = create_new_file(path, error);
        if (session->output < 0) return false;
        if (!encoder_start(session->encoder, program,
                           encoder_arguments(c.format, c.scale, std::max(settings.threads, 1), ENCODER_OUTPUT,
                                             c.for_upload),
                           session->output, error)) {
            return false;
        }
        session->workers.capacity = VIDEO_FRAMES_AHEAD;
        if (start_workers(session->workers, 1, error, encoder_writer, std::ref(session->workers),
                          std::ref(session->encoder), c.for_upload) == 0) {
            error = "cannot start a thread to feed the encoder: " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool capture_picture(Capture& c, const Frame16& picture, int64_t refresh) {
    if (!c.session || c.failed) return false;
    while (c.frames < refresh) {
        if (!write_frame(c, c.session->last)) return false;
    }
    c.session->last = picture;
    if (c.frames == refresh && !write_frame(c, picture)) return false;
    return true;
}

void capture_audio(Capture& c, int64_t start, const int16_t* samples, std::size_t frames) {
    if (!c.session) return;
    CaptureSession& s = *c.session;
    if (start > s.audio_received) {
        s.held.insert(s.held.end(), static_cast<std::size_t>(start - s.audio_received) * AUDIO_CHANNELS, int16_t{0});
        s.audio_received = start;
    }
    s.held.insert(s.held.end(), samples, samples + frames * AUDIO_CHANNELS);
    s.audio_received += static_cast<int64_t>(frames);
    write_audio_until(c, c.frames * REFRESH_PERIOD);
}

bool capture_end(Capture& c, std::string& error) {
    if (!c.session) {
        error = "no capture is open";
        return false;
    }
    CaptureSession& s = *c.session;
    const int64_t end = c.frames * REFRESH_PERIOD;
    const int64_t missing = end - c.audio_frames - static_cast<int64_t>(s.held.size() / AUDIO_CHANNELS);
    if (missing > 0) s.held.insert(s.held.end(), static_cast<std::size_t>(missing) * AUDIO_CHANNELS, int16_t{0});
    write_audio_until(c, end);
    s.workers.close_and_join();
    if (s.workers.out_of_memory) {
        // Without memory nothing is kept that would pass for a capture, as when the main thread
        // finds none.
        error = s.workers.first_error();
        const std::string removed = discard_session(c);
        if (!removed.empty()) error += "; " + removed;
        return false;
    }
    if (s.workers.failed) fail(c, s.workers.first_error());
    if (c.format == CaptureFormat::DIRECTORY) {
        // Whole frames from 0 on stay, and the audio that goes with them: frames written by other
        // workers after the first that failed go, and the WAV is cut to match.
        const int64_t kept = std::min(c.frames, s.workers.failed ? s.workers.failed_frame : c.frames);
        for (int64_t f = kept; f < c.frames; ++f) unlink((s.path + "/" + capture_frame_name(f)).c_str());
        if (c.audio_frames > kept * REFRESH_PERIOD) {
            c.audio_frames = kept * REFRESH_PERIOD;
            if (ftruncate(s.wav, static_cast<off_t>(WAV_HEADER_SIZE + static_cast<std::size_t>(c.audio_frames) *
                                                                          AUDIO_CHANNELS * sizeof(int16_t))) != 0 ||
                !update_wav_header(c)) {
                fail(c, "cannot write " + wav_path(s) + ": " + std::strerror(errno));
            }
        }
        if (close(s.wav) != 0) fail(c, "cannot write " + wav_path(s) + ": " + std::strerror(errno));
        s.wav = -1;
        c.frames = kept;
        if (c.failed && c.frames > 0) {
            char audio[32];
            std::snprintf(audio, sizeof audio, "%.2f", static_cast<double>(c.audio_frames) / AUDIO_RATE);
            c.error += "; " + s.path + " keeps frames 0 to " + std::to_string(c.frames - 1) + " and " + audio +
                       " s of audio in " + AUDIO_FILE;
        }
    } else {
        std::string finish_error;
        if (!c.failed && !encoder_finish(s.encoder, finish_error)) fail(c, finish_error);
        if (c.failed) encoder_abandon(s.encoder);
        // An unfinished video does not play: it goes.
        if (c.failed) c.error += "; " + remove_own_file(s.output, s.path);
        close(s.output);
        s.output = -1;
    }
    const bool ok = !c.failed;
    if (!ok) error = c.error;
    c.session.reset();
    return ok;
}

}  // namespace tesmarak
