// The program: the host's options; the stand-in PC on a live clock in an SDL window, or on the
// virtual clock into a capture; the demo.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "host/capture/capture.h"
#include "host/gentle_flashes.h"
#include "host/host.h"
#include "host/host_options.h"
#include "host/os.h"
#include "host/progress.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/sdl_host.h"
#include "host/stop_signals.h"
#include "host/timeline.h"
#include "parallel/parallel.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "player/player.h"
#include "player/ultrasnd.h"

namespace {
constexpr const char* VERSION = TESMARAK_VERSION;  // the project's version, from CMake
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_DISPLAY = 1;
constexpr int EXIT_CAPTURE_FAILED = 1;

using namespace tesmarak;

struct Run {
    bool timeline = false;
    Timeline line;
    Capture capture;
    Progress progress;
    bool stopping = false;  // Esc sent after a failed write
    std::unique_ptr<GentleFlashes> gentle;  // with --gentle-flashes
    std::unique_ptr<Frame16> shown;         // the filtered picture
    int64_t first_refresh = -1;  // a capture's frame 0 (not refresh 0 after --start)
    int64_t window_shown = 0;    // pictures the window showed
    int64_t end_refresh = 0;     // --end as a time
};

// The help or the version on stdout; status 1 when the text could not be written.
int print_and_exit(const std::string& text) {
    errno = 0;
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
        std::fprintf(stderr, "tesmarak: cannot write to standard output: %s\n",
                     errno != 0 ? std::strerror(errno) : "write error");
        return 1;
    }
    return 0;
}

// A host ULTRASND that no card setting could be: the demo plays silently, and says so once.
void check_host_ultrasnd() {
    const char* value = std::getenv("ULTRASND");
    UltrasndSetting setting;
    if (value == nullptr || parse_ultrasnd(value, setting)) return;
    const std::size_t length = std::strlen(value);
    if (length > HOST_ULTRASND_MAX) {
        std::fprintf(stderr, "tesmarak: ULTRASND is %zu characters long, not a sound card setting; playing silently\n",
                     length);
    } else {
        std::fprintf(stderr, "tesmarak: ULTRASND='%s' is not a sound card setting (port,dma,dma,irq,irq); playing silently\n",
                     value);
    }
}

// The timeline's sync lines, in the window and in a capture.
void sync_read(int64_t refresh, int, uint8_t value, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (run.timeline) timeline_sync_read(run.line, refresh, value);
}

// A thread the system refuses comes as std::system_error with EAGAIN.
std::string exception_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "out of memory";
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    if (system != nullptr && system->code() == std::errc::resource_unavailable_try_again) {
        return std::string("no thread to be had (") + e.what() + ")";
    }
    return e.what();
}

// ---- Live ----

// With --gentle-flashes the window shows the filtered picture.
void window_picture(const Frame16& picture, int64_t refresh, int scene, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (run.gentle) {
        gentle_flashes(*run.gentle, picture, *run.shown);
        sdl_host_show(*run.shown);
    } else {
        sdl_host_show(picture);
    }
    ++run.window_shown;
    if (run.timeline) timeline_frame_shown(run.line, refresh, scene);
}

void window_pump(void*) {
    sdl_host_pump();
    if (take_stop_request()) host_end_run();  // paused or not
}

// ---- Capture ----

void capture_picture_shown(const Frame16& picture, int64_t refresh, int scene, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (run.first_refresh < 0) run.first_refresh = refresh;
    const Frame16* shown = &picture;
    if (run.gentle) {
        gentle_flashes(*run.gentle, picture, *run.shown);
        shown = run.shown.get();
    }
    if (!capture_picture(run.capture, *shown, refresh - run.first_refresh) && !run.stopping) {
        run.stopping = true;
        machine_key(SCAN_ESC);
    }
    if (run.timeline) timeline_frame_shown(run.line, refresh, scene);
    if (run.progress.expected == 0) {
        // The song from the first picture on, or up to an --end time (a scene's start is not known
        // ahead of its picture).
        const int64_t end = run.end_refresh > 0 ? run.end_refresh : static_cast<int64_t>(player_song_seconds() * REFRESH_RATE);
        run.progress.expected = std::max<int64_t>(end - run.first_refresh, 1);
    }
    progress_update(run.progress, run.capture.frames, stderr);
}

void capture_audio_played(int64_t start, const int16_t* samples, std::size_t frames, void* user) {
    const Run& run = *static_cast<Run*>(user);
    capture_audio(static_cast<Run*>(user)->capture, start - std::max<int64_t>(run.first_refresh, 0) * REFRESH_PERIOD,
                  samples, frames);
}

void capture_pump(void*) {
    if (take_stop_request()) machine_key(SCAN_ESC);
}

int run_capture(const HostOptions& options, Run& run) {
    std::string error;
    const int threads = threads_within_address_space(effective_threads(options));
    if (!capture_begin(run.capture, CaptureSettings{options.capture, options.capture_scale, options.force, threads, options.for_upload}, error)) {
        std::fprintf(stderr, "tesmarak: %s\n", error.c_str());
        return EXIT_CAPTURE_FAILED;
    }
    run.progress.terminal = isatty(STDERR_FILENO) == 1;
    // A video's encoder needs far more processor time per frame than the demo, and render threads
    // waiting between frames would take it from the encoder: a video renders on one thread.
    const bool video = capture_format_of(options.capture) != CaptureFormat::DIRECTORY;
    set_render_threads(video ? 1 : threads);
    Host host;
    host.picture = capture_picture_shown;
    host.sync_read = sync_read;
    host.audio = capture_audio_played;
    host.pump = capture_pump;
    host.user = &run;
    host.start = options.start;
    host.end = options.end;
    if (options.end.scene == 0) run.end_refresh = options.end.refresh;
    // From the machine's start frame 0 is refresh 0 (the black screen before the first picture);
    // from a later moment it is the first picture shown.
    if (options.start.scene <= 1 && options.start.refresh == 0) run.first_refresh = 0;
    host.environment = environment_with_host_ultrasnd();
    if (options.no_sound) {  // no card setting: the music keeps its timing and the capture is silent
        std::erase_if(host.environment, [](const std::string& s) { return s.rfind("ULTRASND=", 0) == 0; });
    }
    bool finished = false;
    try {
        run_demo_with_host(host);
        timeline_close(run.line);
        if (run.first_refresh < 0) {  // the demo ended before the moment: no capture is left
            const std::string removed = capture_discard(run.capture);
            std::fprintf(stderr, "tesmarak: --start is past the demo's end%s\n",
                         removed.empty() ? "" : ("; " + removed).c_str());
            return EXIT_USAGE;
        }
        finished = capture_end(run.capture, error);
    } catch (const std::exception& e) {
        // No memory or thread to go on with: nothing is left that would pass for a capture.
        const std::string removed = capture_discard(run.capture);
        std::fprintf(stderr, "tesmarak: the capture into %s failed: %s%s\n", options.capture.c_str(),
                     exception_text(e).c_str(), removed.empty() ? "" : ("; " + removed).c_str());
        return EXIT_CAPTURE_FAILED;
    }
    const int64_t frames = run.capture.frames;  // for a failed directory, the whole frames kept
    progress_end(run.progress, frames, finished, stderr);
    if (!finished) {
        std::fprintf(stderr, "tesmarak: the capture into %s failed: %s\n", options.capture.c_str(), error.c_str());
        return EXIT_CAPTURE_FAILED;
    }
    std::fprintf(stderr, "tesmarak: captured %lld frames (%.2f s) into %s\n", static_cast<long long>(frames),
                 static_cast<double>(frames) / REFRESH_RATE, options.capture.c_str());
    return 0;
}

int run_program(int argc, char** argv) {
    // Closed standard descriptors reopened, so the next file opened (the X connection, a capture's
    // WAV) cannot take their number; a closed reader (the timeline piped into `head`, a dead
    // encoder) is an error of that write, not the end of the program; a file-size limit fails the
    // write that crosses it, reported as a full disk is.
    prepare_standard_streams();
    HostOptions options;
    std::string error;
    if (!parse_host_options(argc, argv, options, error)) {
        std::fprintf(stderr, "tesmarak: %s\n%s", error.c_str(), host_usage(argv[0]).c_str());
        return EXIT_USAGE;
    }
    if (options.help) return print_and_exit(host_usage(argv[0]));
    if (options.version) return print_and_exit(std::string("tesmarak ") + VERSION + "\n");
    stop_on_signals();
    if (!options.no_sound) check_host_ultrasnd();
    Run run;
    run.timeline = options.timeline;
    if (options.gentle_flashes) {
        run.gentle = std::make_unique<GentleFlashes>();
        run.shown = std::make_unique<Frame16>();
    }
    if (run.timeline) timeline_open(run.line, STDOUT_FILENO);
    if (!options.capture.empty()) return run_capture(options, run);

    if (!sdl_host_open(SdlHostOptions{options.scale, options.fullscreen}, error)) {
        std::fprintf(stderr, "tesmarak: no display available (%s)\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }
    // Live frames take well under a refresh on one core; more render threads only when asked.
    set_render_threads(options.threads > 0 ? options.threads : 1);
    Host host;
    host.clock = ClockMode::LIVE;
    host.throttle = !options.unthrottled;
    host.environment = environment_with_host_ultrasnd();
    host.picture = window_picture;
    host.sync_read = sync_read;
    host.pump = window_pump;
    host.user = &run;
    host.start = options.start;
    if (!options.no_sound) host.sound = sdl_audio_device();  // without it a timer thread keeps the time
    run_demo_with_host(host);
    timeline_close(run.line);
    if (run.window_shown == 0 && (options.start.scene > 1 || options.start.refresh > 0)) {
        std::fprintf(stderr, "tesmarak: --start is past the demo's end\n");
        return EXIT_USAGE;
    }

    // The window goes with the process. Tearing SDL's video down first would unload the system's
    // GL driver, whose leftovers leak checkers then cannot tell from ours.
    return 0;
}

}  // namespace

// What escapes the run (no memory, no thread where one is needed) ends it with one line and
// status 1, never an abort.
int main(int argc, char** argv) {
    try {
        return run_program(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tesmarak: %s\n", exception_text(e).c_str());
    } catch (...) {
        std::fprintf(stderr, "tesmarak: stopped by an unexpected error\n");
    }
    return 1;
}
