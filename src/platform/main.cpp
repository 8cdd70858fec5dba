// The program: the host's options, the stand-in PC on a live clock in an SDL window, the demo.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "platform/host_options.h"
#include "platform/machine.h"
#include "platform/player/music_player.h"
#include "platform/sdl_host.h"

namespace {
constexpr const char* VERSION = "1.0.0";
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_DISPLAY = 1;
}  // namespace

int main(int argc, char** argv) {
    using namespace tesmarak;
    HostOptions options;
    std::string error;
    if (!parse_host_options(argc, argv, options, error)) {
        std::fprintf(stderr, "tesmarak: %s\n%s", error.c_str(), host_usage(argv[0]).c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(host_usage(argv[0]).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tesmarak %s\n", VERSION);
        return 0;
    }

    if (!sdl_host_open(SdlHostOptions{options.scale, options.fullscreen}, error)) {
        std::fprintf(stderr, "tesmarak: no display available (%s)\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }
    MachineConfig config;
    config.clock = ClockMode::live;
    config.throttle = !options.unthrottled;
    config.host = sdl_host_hooks();
    config.environment = environment_with_host_ultrasnd();
    machine_reset(config);
    player_set_output(options.no_sound ? PlayerOutput::timer_thread : PlayerOutput::audio_device);

    run_demo();

    // The window goes with the process. Tearing SDL's video down first would unload the system's
    // GL driver, whose leftovers leak checkers then cannot tell from ours.
    return 0;
}
