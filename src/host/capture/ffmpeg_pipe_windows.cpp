// Windows has no encoder process in this build: a video capture stops before it would start one
// (video_capture_available), so nothing below is reached.
#include "host/capture/ffmpeg_pipe.h"

namespace tesmarak {

namespace {
constexpr const char* NO_ENCODER = "video capture is in the Linux build";
}

std::string find_program(const std::string&) { return ""; }

bool encoder_start(EncoderPipe&, const std::string&, const std::vector<std::string>&, int, std::string& error) {
    error = NO_ENCODER;
    return false;
}

bool encoder_write(EncoderPipe&, const void*, std::size_t, std::string& error) {
    error = NO_ENCODER;
    return false;
}

bool encoder_finish(EncoderPipe&, std::string& error) {
    error = NO_ENCODER;
    return false;
}

void encoder_abandon(EncoderPipe&) {}

}  // namespace tesmarak
