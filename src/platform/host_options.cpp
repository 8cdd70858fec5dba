/*
 * Turns the command line into a HostOptions and supplies the help text. The parser walks the
 * arguments once, left to right, and stops at the first one it can't accept, leaving a message in
 * error and returning false. Help and version only set flags, so a bad option after them still
 * fails the parse and acting on the flags is left to the caller.
 */
#include "platform/host_options.h"

#include <cstring>

namespace tesmarak {

bool parse_host_options(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    // Clears whatever the caller passed in. After a failure, options still holds what was parsed
    // before the bad argument.
    options = HostOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--fullscreen") {
            options.fullscreen = true;
        } else if (arg == "--no-sound") {
            options.no_sound = true;
        } else if (arg == "--unthrottled") {
            options.unthrottled = true;
        } else if (arg == "--scale" || arg.rfind("--scale=", 0) == 0) {
            std::string value;
            if (arg == "--scale") {
                if (i + 1 >= argc) {
                    error = "--scale needs a value";
                    return false;
                }
                // Advancing i consumes the value, so the loop doesn't read it as an option.
                // "--scale --help" therefore takes "--help" as the value and is rejected below.
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--scale="));
            }
            // The order matters: std::stoi throws on text without digits or on overflow, so it
            // runs only on one or two digits. "-1" fails the digit test and "100" the length test.
            if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > MAX_WINDOW_SCALE) {
                error = "--scale takes a whole number from 1 to " + std::to_string(MAX_WINDOW_SCALE) + ", not '" +
                        value + "'";
                return false;
            }
            options.scale = std::stoi(value);
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    return true;
}

// The scale range is spelled out in this text while the parser checks MAX_WINDOW_SCALE, so change
// both together.
std::string host_usage(const char* program) {
    return std::string("Usage: ") + program +
           " [options]\n"
           "Plays the demo in a window; Esc or closing the window ends it.\n"
           "\n"
           "  --fullscreen    start in full screen (Alt+Enter or F11 toggles it)\n"
           "  --scale N       window size N times 320 x 240, N from 1 to 8 (default 3)\n"
           "  --no-sound      silent; the music still drives the timeline\n"
           "  --unthrottled   scenes that do not wait for the retrace run as fast as they\n"
           "                  render, instead of at most one frame per 60 Hz refresh\n"
           "  --version       print the version and exit\n"
           "  --help          print this help and exit\n";
}

}  // namespace tesmarak
