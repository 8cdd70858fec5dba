// Recording what the display shows, one picture per emulated 60 Hz refresh, with the player's
// audio, into a directory of PNG frames and a WAV file, or through the encoder into a lossless
// .mkv (Ut Video, FLAC audio) or a shareable .mp4 (H.264 in yuv420p, AAC audio).
//
// Time is the emulated clock's (pc/clock.h): video frame n is the picture on the display
// during refresh n, the audio runs from clock 0 on, and both end together at the last refresh
// that showed a frame. Everything is produced in memory and streamed, so a capture needs little
// memory however long it is, and two captures of the same run are the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"

namespace tesmarak {

enum class CaptureFormat { DIRECTORY, MKV, MP4 };

inline constexpr int MP4_DEFAULT_SCALE = 3;
inline constexpr int MAX_CAPTURE_SCALE = 9;
// A video made for video sites: the picture at the largest whole scale in 2160 lines, in the
// middle of a 3840 x 2160 frame with black bars, as 4:2:0 converted here.
inline constexpr int UPLOAD_SCALE = 9;
inline constexpr int UPLOAD_WIDTH = 3840;
inline constexpr int UPLOAD_HEIGHT = 2160;
inline constexpr const char* ENCODER_PROGRAM = "ffmpeg";
inline constexpr const char* ENCODER_PACKAGE = "ffmpeg";  // the Debian package that has it
// The names of a directory capture: frame_000000.png, frame_000001.png, ... and audio.wav.
inline constexpr const char* FRAME_PREFIX = "frame_";
inline constexpr const char* AUDIO_FILE = "audio.wav";

// .mkv and .mp4 (any case) are videos; any other name is a directory.
inline CaptureFormat capture_format_of(const std::string& path) {
    const auto ends_with = [&path](const char* tail) {  // tail in lower case
        const std::size_t n = std::char_traits<char>::length(tail);
        if (path.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = path[path.size() - n + i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != tail[i]) return false;
        }
        return true;
    };
    return ends_with(".mkv") ? CaptureFormat::MKV : ends_with(".mp4") ? CaptureFormat::MP4 : CaptureFormat::DIRECTORY;
}
// The file name of directory frame n.
std::string capture_frame_name(int64_t frame);
// Whether a directory capture writes this name (frame_ + six digits + .png, or audio.wav): the
// only names --force removes from an existing directory.
bool is_capture_file_name(const std::string& name);
// The encoder's arguments for a video capture at `scale` (1: 320 x 240), or made for video sites,
// on `threads` threads, writing into `output`.
std::vector<std::string> encoder_arguments(CaptureFormat format, int scale, int threads, const std::string& output,
                                           bool for_upload = false);
// The picture as the 3840 x 2160 4:2:0 frame of a video made for video sites (planes Y, Cb, Cr;
// BT.709, limited range): each pixel 9 x 9, centred between black bars. The bars are written
// only when `frame` does not have the frame's size yet.
void widen_for_upload(const Frame16& picture, std::vector<uint8_t>& frame);

struct CaptureSettings {
    std::string path;
    int scale = 0;       // 0: the format's default (3 for .mp4, 1 otherwise)
    bool force = false;  // replace an existing output
    int threads = 1;     // PNG workers of a directory capture, the encoder's threads for a video
    bool for_upload = false;  // a video made for video sites (scale ignored)
};

struct CaptureSession;  // the open output

struct Capture {
    std::unique_ptr<CaptureSession> session;
    CaptureFormat format = CaptureFormat::DIRECTORY;
    int scale = 1;
    bool for_upload = false;
    int64_t frames = 0;         // video frames written
    int64_t audio_frames = 0;   // audio frames written (48 kHz stereo)
    bool failed = false;        // a write failed; the reason is in error
    std::string error;
    Capture();
    ~Capture();
};

// Opens the output. False, with the reason in `error`: the output exists (a link counts, and is
// never followed) and force is not set, the encoder is missing (the message names its package),
// the output cannot be created, no thread or memory can be had for it (whatever it had made is
// then removed). New files are created exclusively.
bool capture_begin(Capture& capture, const CaptureSettings& settings, std::string& error);

// Where video capture is not in the build: one line that gives the directory capture and the
// encoder's command that make the same video as a capture into `path` would.
std::string video_from_directory_command(CaptureFormat format, int scale, int threads, const std::string& path);
// The display showed `picture` at refresh `refresh` (counted from clock 0). Refreshes skipped
// since the last call repeat the last picture (black before the first). False once a write failed.
bool capture_picture(Capture& capture, const Frame16& picture, int64_t refresh);
// Audio that begins at clock `start` (48 kHz stereo, interleaved signed 16-bit); a gap before it
// is silence. Kept until the video reaches it, so audio and video end together.
void capture_audio(Capture& capture, int64_t start, const int16_t* samples, std::size_t frames);
// Writes the audio up to the end of the last frame (padded with silence), closes the output and,
// for a video, waits for the encoder. False, with the reason in `error`, when anything failed;
// the message then says what is left: a failed video is removed (it would not play), a failed
// directory keeps its whole frames and a WAV whose header matches its audio.
bool capture_end(Capture& capture, std::string& error);
// Ends a capture that cannot go on (the system gave no memory or thread for it) and removes what
// it wrote, so that nothing is left that looks like a capture: the video, or a directory's frames
// and WAV, and the directory itself when the capture made it. What was removed, for the message.
std::string capture_discard(Capture& capture);

}  // namespace tesmarak
