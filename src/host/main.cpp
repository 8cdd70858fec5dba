// The program: the host's options; the stand-in PC on a live clock in an SDL window, or on the
// virtual clock into a capture; the demo.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/observer.h"
#include "host/capture/capture.h"
#include "host/host_options.h"
#include "host/offline_run.h"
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
constexpr const char* VERSION = "1.0.0";
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_DISPLAY = 1;
constexpr int EXIT_CAPTURE_FAILED = 1;
constexpr int DISPLAY_RATE = 60;  // emulated refreshes a second

using namespace tesmarak;

struct Run {
    bool timeline = false;
    Timeline line;
    Capture capture;
    Progress progress;
    bool stopping = false;  // Esc sent after a failed write
};

// Descriptors 0, 1 and 2 closed by the caller are opened on /dev/null before anything else opens a
// file: otherwise the next file opened (the X connection, a capture's WAV) would take the number
// and receive what the program prints.
void keep_standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {  // a lower one was closed too and took it: put it in place
            dup2(opened, fd);
            close(opened);
        }
    }
}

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

// Frames are numbered by the emulated refresh that shows them, as in a capture.
int64_t refresh_now() { return clock_now() / REFRESH_PERIOD; }

// ---- Live ----

HostHooks sdl_hooks;

void live_pump(void* user) {
    if (sdl_hooks.pump) sdl_hooks.pump(user);
    if (take_stop_request()) machine_key(SCAN_ESC);
}

void live_frame_shown(int scene, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (run.timeline) timeline_frame_shown(run.line, refresh_now(), scene, stdout);
}

void live_sync_read(int, uint8_t value, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (run.timeline) timeline_sync_read(run.line, refresh_now(), value, stdout);
}

// ---- Capture ----

void capture_picture_shown(const Frame16& picture, int64_t refresh, int scene, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (!capture_picture(run.capture, picture, refresh) && !run.stopping) {
        run.stopping = true;
        machine_key(SCAN_ESC);
    }
    if (run.timeline) timeline_frame_shown(run.line, refresh, scene, stdout);
    if (run.progress.expected == 0) {
        run.progress.expected = static_cast<int64_t>(player_song_seconds() * DISPLAY_RATE);
    }
    progress_update(run.progress, run.capture.frames, stderr);
}

void capture_sync_read(int64_t refresh, int, uint8_t value, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (run.timeline) timeline_sync_read(run.line, refresh, value, stdout);
}

void capture_audio_played(int64_t start, const int16_t* samples, std::size_t frames, void* user) {
    capture_audio(static_cast<Run*>(user)->capture, start, samples, frames);
}

void capture_pump(void*) {
    if (take_stop_request()) machine_key(SCAN_ESC);
}

int run_capture(const HostOptions& options, Run& run) {
    std::string error;
    if (!capture_begin(run.capture, CaptureSettings{options.capture, options.capture_scale, options.force, effective_threads(options), options.for_upload}, error)) {
        std::fprintf(stderr, "tesmarak: %s\n", error.c_str());
        return EXIT_CAPTURE_FAILED;
    }
    run.progress.terminal = isatty(STDERR_FILENO) == 1;
    // A video's encoder needs far more processor time per frame than the demo, and render threads
    // waiting between frames would take it from the encoder: a video renders on one thread.
    const bool video = capture_format_of(options.capture) != CaptureFormat::DIRECTORY;
    set_render_threads(video ? 1 : effective_threads(options));
    RunObserver observer;
    observer.picture = capture_picture_shown;
    observer.sync_read = capture_sync_read;
    observer.audio = capture_audio_played;
    observer.pump = capture_pump;
    observer.user = &run;
    observer.environment = environment_with_host_ultrasnd();
    if (options.no_sound) {  // no card setting: the music keeps its timing and the capture is silent
        std::erase_if(observer.environment, [](const std::string& s) { return s.rfind("ULTRASND=", 0) == 0; });
    }
    run_demo_offline(observer);
    const bool finished = capture_end(run.capture, error);
    const int64_t frames = run.capture.frames;  // for a failed directory, the whole frames kept
    progress_end(run.progress, frames, finished, stderr);
    if (!finished) {
        std::fprintf(stderr, "tesmarak: the capture into %s failed: %s\n", options.capture.c_str(), error.c_str());
        return EXIT_CAPTURE_FAILED;
    }
    std::fprintf(stderr, "tesmarak: captured %lld frames (%.2f s) into %s\n", static_cast<long long>(frames),
                 static_cast<double>(frames) / DISPLAY_RATE, options.capture.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_descriptors_open();
    // A closed reader (the timeline piped into `head`, a dead encoder) is an error of that write,
    // not the end of the program.
    signal(SIGPIPE, SIG_IGN);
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
    if (!options.capture.empty()) return run_capture(options, run);

    if (!sdl_host_open(SdlHostOptions{options.scale, options.fullscreen}, error)) {
        std::fprintf(stderr, "tesmarak: no display available (%s)\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }
    // Live frames take well under a refresh on one core; more render threads only when asked.
    set_render_threads(options.threads > 0 ? options.threads : 1);
    MachineConfig config;
    config.clock = ClockMode::LIVE;
    config.throttle = !options.unthrottled;
    sdl_hooks = sdl_host_hooks();
    config.host = sdl_hooks;
    config.host.pump = live_pump;
    config.environment = environment_with_host_ultrasnd();
    machine_reset(config);
    set_demo_observer(DemoObserver{nullptr, live_frame_shown, live_sync_read, &run});
    player_set_audio_device(sdl_audio_device());
    player_set_output(options.no_sound ? PlayerOutput::TIMER_THREAD : PlayerOutput::AUDIO_DEVICE);

    run_demo();

    // The window goes with the process. Tearing SDL's video down first would unload the system's
    // GL driver, whose leftovers leak checkers then cannot tell from ours.
    return 0;
}
