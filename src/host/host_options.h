// The host's command line. The demo itself takes no arguments; these only choose how the
// stand-in PC is shown and heard.
#pragma once

#include <string>

namespace tesmarak {

inline constexpr int DEFAULT_WINDOW_SCALE = 3;
inline constexpr int MAX_WINDOW_SCALE = 8;

struct HostOptions {
    bool help = false;
    bool version = false;
    bool fullscreen = false;
    int scale = DEFAULT_WINDOW_SCALE;  // window size in multiples of 320 x 240
    bool no_sound = false;
    bool unthrottled = false;  // scenes that do not wait for the retrace run as fast as they render
    std::string capture;       // non-empty: render offline into this .mkv, .mp4 or directory
    int capture_scale = 0;     // 0: the format's default
    bool force = false;        // a capture may replace an existing output
    bool timeline = false;     // one JSON line per scene start and sync change on stdout
};

// False, with the reason in `error`, for an unknown option or a bad value.
bool parse_host_options(int argc, const char* const* argv, HostOptions& options, std::string& error);
std::string host_usage(const char* program);

}  // namespace tesmarak
