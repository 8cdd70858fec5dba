/*
 * Turns the command line into a HostOptions record, or into one error message for the user.
 * parse_host_options walks the arguments once, and small helpers split, check and convert the
 * values. It then falls back to the environment for the thread count and refuses combinations that
 * make no sense together. Those checks run after the walk, so the options may come in any order.
 * Parsing stops at the first error, which goes back through the `error` string with a false
 * result. Moments are read by parse_moment, and effective_threads settles the thread count that
 * was left open.
 */
#include "host/host_options.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "host/capture/capture.h"

namespace tesmarak {
namespace {

// The value of "--name value" or "--name=value"; false when it is missing.
bool option_value(const std::string& arg, const std::string& name, int argc, const char* const* argv, int& i,
                  std::string& value, std::string& error) {
    // The caller has matched `arg` with is_option first, so it is either the bare name or the name
    // followed by '='; the other branch relies on that.
    if (arg == name) {
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        // Moving `i` on here keeps the caller's loop from reading the value as an option of its
        // own. The next argument is taken whatever it looks like, even when it starts with a dash.
        value = argv[++i];
    } else {
        // The one character skipped after the name is the '='. "--scale=" gives an empty value and
        // still returns true, so refusing it is left to the caller's check.
        value = arg.substr(name.size() + 1);
    }
    return true;
}

// The '=' is part of the prefix so that one option's name can begin another's: "--capture-scale=3"
// starts with "--capture" but not with "--capture=". rfind from position 0 can match only at the
// very start.
bool is_option(const std::string& arg, const std::string& name) {
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

// A whole number from 1 to `max` in at most two digits.
bool small_number(const std::string& value, int max, int& number) {
    // The length and digit checks come before std::stoi, which would otherwise throw on an empty
    // or non-numeric string or on a number too large. Leading zeros pass: "08" is 8, while "00"
    // becomes 0 and fails the range check below. By then `number` has been written, so it means
    // something only when the result is true.
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    number = std::stoi(value);
    return number >= 1 && number <= max;
}

// `what` is where the value came from, the option or the environment variable, so that the message
// points the user at the right one.
bool threads_value(const std::string& value, const std::string& what, int& threads, std::string& error) {
    if (small_number(value, MAX_THREADS, threads)) return true;
    error = what + " takes a whole number of threads from 1 to " + std::to_string(MAX_THREADS) + ", not '" + value + "'";
    return false;
}

bool moment_value(const std::string& name, const std::string& value, DemoMoment& moment, std::string& error) {
    if (parse_moment(value, moment)) return true;
    error = name + " takes a scene from 1 to " + std::to_string(scene_count()) + " or a time M:SS or M:SS.s, not '" +
            value + "'";
    return false;
}

}  // namespace

// The length tells the two forms apart: a single digit is a scene, anything else must have a
// colon. "4" is scene 4 and "0:04" is four seconds in, while "12" is neither and is refused.
// `moment` is cleared first, so after a failure it is the demo's start and not an older value.
bool parse_moment(const std::string& value, DemoMoment& moment) {
    moment = DemoMoment{};
    if (value.size() == 1 && value[0] >= '1' && value[0] - '0' <= scene_count()) {
        moment.scene = value[0] - '0';
        return true;
    }
    // M:SS or M:SS.s, minutes in one or two digits.
    const std::size_t colon = value.find(':');
    // colon is also the number of characters before it, so this asks for one or two digits of
    // minutes.
    if (colon == std::string::npos || colon == 0 || colon > 2) return false;
    const std::string minutes = value.substr(0, colon), rest = value.substr(colon + 1);
    const bool tenths = rest.size() == 4 && rest[2] == '.';
    if (rest.size() != 2 && !tenths) return false;
    // All the digits are checked in one string before any is converted: "1:09.5" gives "1095". A
    // sign, a space or a second colon ends up in that string and is refused, so std::stoi sees
    // digits only.
    const std::string digits = minutes + rest.substr(0, 2) + (tenths ? rest.substr(3) : "");
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const int m = std::stoi(minutes), seconds = std::stoi(rest.substr(0, 2)), t = tenths ? rest[3] - '0' : 0;
    if (seconds >= 60) return false;
    // Counted in whole tenths, with the division last, so that no fraction is lost on the way:
    // "1:09.5" is 695 tenths, and at 60 refreshes a second 695 * 60 / 10 = refresh 4170.
    moment.refresh = ((static_cast<int64_t>(m) * 60 + seconds) * 10 + t) * REFRESH_RATE / 10;
    return true;
}

// A count of 0 means that neither the option nor the environment gave one. The number of cores is
// then used, up to MAX_THREADS, or 1 where the library reports 0 because it cannot tell.
int effective_threads(const HostOptions& options) {
    if (options.threads > 0) return options.threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, MAX_THREADS));
}

// On failure `options` holds whatever was read up to the error, so use it only after a true
// result. --help and --version just set a flag and the walk goes on: an unknown option after
// --help is still an error.
bool parse_host_options(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    options = HostOptions{};
    // The thread count and capture scale use 0 for "not given", but the window scale has a usable
    // default, so its presence needs a flag of its own.
    bool scale_given = false;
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
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--timeline") {
            options.timeline = true;
        } else if (arg == "--gentle-flashes") {
            options.gentle_flashes = true;
        } else if (arg == "--for-upload") {
            options.for_upload = true;
        } else if (is_option(arg, "--scale")) {
            std::string value;
            if (scale_given) {
                error = "--scale is given twice";
                return false;
            }
            if (!option_value(arg, "--scale", argc, argv, i, value, error)) return false;
            if (!small_number(value, MAX_WINDOW_SCALE, options.scale)) {
                error = "--scale takes a whole number from 1 to " + std::to_string(MAX_WINDOW_SCALE) + ", not '" +
                        value + "'";
                return false;
            }
            scale_given = true;
        } else if (is_option(arg, "--capture")) {
            if (!options.capture.empty()) {
                error = "--capture is given twice";
                return false;
            }
            if (!option_value(arg, "--capture", argc, argv, i, options.capture, error)) return false;
            // An empty name stands for "no capture" in the checks below, so it must not get
            // through as a given one.
            if (options.capture.empty()) {
                error = "--capture needs a file or directory name";
                return false;
            }
            // Catches a forgotten name: in "--capture --force" the second option would otherwise
            // become the output's name.
            if (options.capture[0] == '-') {
                error = "--capture takes a file or directory name, not '" + options.capture +
                        "' (a name that starts with a dash is written ./" + options.capture + ")";
                return false;
            }
        } else if (is_option(arg, "--threads")) {
            std::string value;
            // 0 is a reliable mark for "not given yet", as small_number never accepts it.
            if (options.threads != 0) {
                error = "--threads is given twice";
                return false;
            }
            if (!option_value(arg, "--threads", argc, argv, i, value, error)) return false;
            if (!threads_value(value, "--threads", options.threads, error)) return false;
        } else if (is_option(arg, "--capture-scale")) {
            std::string value;
            if (options.capture_scale != 0) {
                error = "--capture-scale is given twice";
                return false;
            }
            if (!option_value(arg, "--capture-scale", argc, argv, i, value, error)) return false;
            if (!small_number(value, MAX_CAPTURE_SCALE, options.capture_scale)) {
                error = "--capture-scale takes a whole number from 1 to " + std::to_string(MAX_CAPTURE_SCALE) +
                        ", not '" + value + "'";
                return false;
            }
        } else if (is_option(arg, "--start") || is_option(arg, "--end")) {
            const bool start = is_option(arg, "--start");
            const std::string name = start ? "--start" : "--end";
            std::string value;
            // The given flags are needed because 0:00 is a valid moment that equals the cleared
            // one.
            if (start ? options.start_given : options.end_given) {
                error = name + " is given twice";
                return false;
            }
            if (!option_value(arg, name, argc, argv, i, value, error)) return false;
            if (!moment_value(name, value, start ? options.start : options.end, error)) return false;
            (start ? options.start_given : options.end_given) = true;
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // The variable is read only when --threads is absent, so a bad value in it does no harm beside
    // the option. Set but empty, it is refused like any other bad value.
    if (options.threads == 0) {
        const char* value = std::getenv(THREADS_VARIABLE);
        if (value != nullptr && !threads_value(value, THREADS_VARIABLE, options.threads, error)) return false;
    }
    if (options.capture.empty() && (options.capture_scale != 0 || options.force || options.for_upload)) {
        error = std::string(options.force ? "--force" : options.for_upload ? "--for-upload" : "--capture-scale") +
                " goes with --capture";
        return false;
    }
    // The capture name is not empty here: --for-upload without one was refused just above.
    if (options.for_upload && capture_format_of(options.capture) == CaptureFormat::DIRECTORY) {
        error = "--for-upload makes a video: a .mp4 or .mkv name";
        return false;
    }
    if (options.for_upload && options.capture_scale != 0) {
        error = "--for-upload sets the size itself (9 times, in 3840 x 2160), without --capture-scale";
        return false;
    }
    if (options.end_given && options.capture.empty()) {
        error = "--end goes with --capture";
        return false;
    }
    if (options.start_given && options.end_given) {
        // Both scenes, both times, or a scene against a time: only the first two can be compared
        // here; a time past a scene's start ends the capture before anything is shown.
        const DemoMoment& a = options.start;
        const DemoMoment& b = options.end;  // never the demo's start: refused below
        const bool same_kind = (a.scene > 0) == (b.scene > 0);
        // Equal moments are refused too, since the end itself is not shown: --start 4 --end 4
        // would leave nothing, --start 4 --end 5 leaves scene 4.
        if (same_kind && (a.scene > 0 ? a.scene >= b.scene : a.refresh >= b.refresh)) {
            error = "--end must come after --start";
            return false;
        }
    }
    // Needed apart from the comparison above, which is skipped without --start or when a scene
    // meets a time. An end at 0:00 would also look like no end at all to has_end in host.cpp,
    // which asks for a scene or a refresh above 0.
    if (options.end_given && (options.end.scene == 1 || (options.end.scene == 0 && options.end.refresh == 0))) {
        error = "--end must come after the demo's start";
        return false;
    }
    if (!options.capture.empty()) {
        // The window's options have nothing to act on in a capture, which opens no window.
        const char* conflict = options.unthrottled ? "--unthrottled"
                               : options.fullscreen ? "--fullscreen"
                               : scale_given        ? "--scale"
                                                    : nullptr;
        // Only the first conflict found is named. --scale counts even when it repeats the default,
        // because the flag is tested and not the value.
        if (conflict != nullptr) {
            error = std::string(conflict) + " does not go with --capture, which opens no window" +
                    (options.unthrottled ? " and shows one frame per refresh" : "") +
                    (scale_given ? " (--capture-scale sets the capture's size)" : "");
            return false;
        }
    }
    return true;
}

// The ranges and defaults in this text are written out by hand, while the error messages above
// build theirs from the constants and scene_count(). A change to one of those limits has to be
// repeated here.
std::string host_usage(const char* program) {
    return std::string("Usage: ") + program +
           " [options]\n"
           "Plays the demo in a window; Esc or closing the window ends it.\n"
           "Keys: Space pause/resume, Right/Left or Page Down/Page Up next/previous scene,\n"
           "Home restart, M mute, + and - volume, H or F1 help, Alt+Enter or F11 full\n"
           "screen, F12 screenshot.\n"
           "\n"
           "  --fullscreen    start in full screen (Alt+Enter or F11 toggles it)\n"
           "  --scale N       window size N times 320 x 240, N from 1 to 8 (default 3)\n"
           "  --no-sound      silent; the music still drives the timeline\n"
           "  --unthrottled   scenes that do not wait for the retrace run as fast as they\n"
           "                  render, instead of at most one frame per 60 Hz refresh\n"
           "  --capture FILE  render the whole demo offline, without a window, into FILE:\n"
           "                  .mkv lossless (Ut Video, FLAC), .mp4 to share (H.264, AAC), any\n"
           "                  other name a directory of PNG frames and a WAV; a name that\n"
           "                  starts with a dash is written ./-name (--capture ./-x.mkv)\n"
           "  --capture-scale N  enlarge the capture N times, nearest neighbour (1 to 9;\n"
           "                  default 3 for .mp4, 1 otherwise)\n"
           "  --for-upload    a video made for video sites: 9 times (2880 x 2160) in the\n"
           "                  middle of 3840 x 2160, 60 fps; .mp4 H.264 High and AAC at\n"
           "                  320 kbit/s, .mkv the same picture with FLAC\n"
           "  --force         let --capture replace an existing output (a file, a link,\n"
           "                  or the frames and WAV of an earlier capture in a directory)\n"
           "  --start WHEN    begin at scene WHEN (1 to 7) or at time WHEN (M:SS or M:SS.s),\n"
           "                  in the window and in a capture\n"
           "  --end WHEN      with --capture: end before scene WHEN starts (--start 4 --end 5\n"
           "                  captures scene 4 alone) or before time WHEN\n"
           "  --timeline      print a JSON line on stdout at each scene start and sync change\n"
           "  --gentle-flashes  hold flashing to three flashes a second: no new flash starts\n"
           "                  where a part of the picture would pass that (the quadrant\n"
           "                  scene from 1:09, moments of the opening scene); the other\n"
           "                  pictures stay as they are (window and captures)\n"
           "  --threads N     worker threads, 1 to 64 (default: one per core, or the\n"
           "                  TESMARAK_THREADS environment variable): a directory capture\n"
           "                  renders each frame and encodes PNG frames on N threads, a\n"
           "                  video renders on one and gives the encoder N threads; the\n"
           "                  window renders on N threads (default 1)\n"
           "  --version       print the version and exit\n"
           "  --help          print this help and exit\n"
           "Keys in the window: Esc ends the demo; Space pauses and resumes; Right and\n"
           "Left (Page Down, Page Up) go to the next scene or back to this one's start;\n"
           "Home starts again; M mutes, + and - change the volume; H or F1 shows the keys;\n"
           "Alt+Enter or F11 toggles full screen; F12 saves the picture (Shift+F12 at the\n"
           "window's scale).\n";
}

}  // namespace tesmarak
