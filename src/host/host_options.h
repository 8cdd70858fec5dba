// The host's command line. The demo itself takes no arguments; these only choose how the
// stand-in PC is shown and heard.
#pragma once

#include <string>

#include "host/host.h"

namespace tesmarak {

inline constexpr int DEFAULT_WINDOW_SCALE = 3;
inline constexpr int MAX_WINDOW_SCALE = 8;
inline constexpr int MAX_THREADS = 64;
inline constexpr const char* THREADS_VARIABLE = "TESMARAK_THREADS";  // the default of --threads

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
    bool for_upload = false;   // a video made for video sites (capture_upload_* in capture.h)
    bool timeline = false;     // one JSON line per scene start and sync change on stdout
    int threads = 0;           // worker threads, 1 to MAX_THREADS; 0: one per core
    bool gentle_flashes = false;  // the shown pictures through the gentler-flash filter
    DemoMoment start;          // --start: the first moment shown (scene or M:SS[.s])
    DemoMoment end;            // --end (captures): the run ends before this moment
    bool start_given = false, end_given = false;
};

// A moment of the command line: a scene number from 1 to scene_count(), or a time M:SS or
// M:SS.s (tenths) turned into the refresh it falls in. False for anything else.
bool parse_moment(const std::string& value, DemoMoment& moment);

// The worker threads to use: `threads`, or one per core (at most MAX_THREADS).
int effective_threads(const HostOptions& options);

// False, with the reason in `error`, for an unknown option or a bad value, in the arguments or in
// the THREADS_VARIABLE environment variable (read when --threads is not given).
bool parse_host_options(int argc, const char* const* argv, HostOptions& options, std::string& error);
std::string host_usage(const char* program);

}  // namespace tesmarak
