// flash_analyser: the flash analysis of a directory capture or of the demo run offline.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/flash_analysis.h"
#include "host/capture/capture.h"
#include "host/gentle_flashes.h"
#include "host/host.h"
#include "host/png_writer.h"

namespace {

using namespace tesmarak;
using namespace tesmarak::flash;

// Scripts tell the outcomes apart by these: 1 is a verdict on the pictures, 2 a wrong command
// line, 3 frames that are absent, unreadable or of differing sizes. 0 is left for a run without a
// failing second and for --help.
constexpr int EXIT_FAILS = 1, EXIT_USAGE = 2, EXIT_ERROR = 3;

// The computed figures come from default_viewing and geometry_for, but "default 24" and "default
// 60" are plain text here and have to be kept equal to the initial values in main.
std::string usage(const char* program) {
    const Viewing v = default_viewing();
    const Geometry g = geometry_for(v, SCREEN_HEIGHT);
    // snprintf cuts whatever does not fit, without an error, so a longer help text needs a larger
    // buffer.
    char text[3000];
    std::snprintf(text, sizeof text,
        "Usage: %s [options] DIRECTORY   the frames of a directory capture (frame_000000.png, ...)\n"
        "       %s [options] --run       the demo, run offline as a capture runs it\n"
        "Finds the seconds (windows of 60 pictures) with more than three general or red flashes\n"
        "in a 10-degree field of view. Prints every failing second with its\n"
        "pictures and flash counts, and the worst second; exit status 1 when a second fails, 2 for\n"
        "a usage error, 3 when the pictures cannot be read.\n"
        "\n"
        "  --gentle-flashes  with --run: the pictures the host shows with --gentle-flashes\n"
        "  --screen INCHES   the picture fills the height of a 16:9 screen of this diagonal\n"
        "                    (default 24: %.1f cm)\n"
        "  --height CM       the picture's height on the screen (instead of --screen)\n"
        "  --distance CM     the viewer's distance from the screen (default 60)\n"
        "  --help            print this help and exit\n"
        "\n"
        "A general flash is a pair of opposing changes of relative luminance (from sRGB) of at\n"
        "least 0.1, the darker state below 0.8; a red flash a pair of opposing changes of\n"
        "max(0, (R - G - B) x 320) (linear R, G, B) of more than 20, one state saturated red,\n"
        "R / (R + G + B) >= 0.8. A flash counts where it covers more than a quarter of some\n"
        "10-degree field, cells changing together.\n"
        "\n"
        "The field in picture pixels: a pixel is picture height / rows on the screen (%.4f cm\n"
        "at the defaults, 240 rows). A circle of 10 degrees spans 2 pi (1 - cos 5 deg) = 0.0239 sr;\n"
        "the field is the square of that solid angle, placed anywhere on the picture:\n"
        "side = distance x sqrt(0.0239) / pixel (%.1f px at the defaults). The area threshold is\n"
        "a quarter of it, 0.0239 / 4 = 0.006 sr: 0.006 x distance^2 / pixel^2 (%.0f px). Luminance\n"
        "is averaged over square cells of a sixteenth of the field's side in whole pixels (%d px),\n"
        "and areas are counted in cells (a field of %d cells a side).\n",
        program, program, v.picture_height_cm, g.pixel_cm, g.field_px, g.threshold_px, g.cell, g.field_cells);
    return text;
}

// Takes the whole string or nothing: "60" and "1e3" pass, while "", "60cm", "0", "-5" and "nan"
// fail, and the upper bound turns away "inf". `value` is written even on failure, so callers pass
// a scratch variable.
bool positive_number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0 && value < 1e6;
}

// What add_picture keeps from one call to the next, reached through host.user. `analyser` must be
// set before the run starts, because add_picture uses it unchecked.
struct DemoRun {
    std::unique_ptr<Analyser> analyser;
    Geometry geometry;
    bool gentle = false;
    GentleFlashes filter;
    std::unique_ptr<Frame16> shown = std::make_unique<Frame16>();
    // The last picture given to the analyser, as 8-bit RGB. It starts zeroed, which is the black
    // shown before the first picture.
    std::vector<uint8_t> rgb = std::vector<uint8_t>(SCREEN_PIXELS * 3);
    int64_t next = 0;  // the refresh of the next picture
};

// Host callback that turns the demo's pictures into one picture per refresh, since the analyser's
// windows are counted in pictures. If refresh 0 is followed by refresh 3, `next` is 1, so the old
// picture is added for 1 and 2, then the new one for 3, and `next` becomes 4.
void add_picture(const Frame16& demo, int64_t refresh, int, void* user) {
    DemoRun& run = *static_cast<DemoRun*>(user);
    // Refreshes without a new picture show the last one again (black before the first), as in a
    // capture.
    const Frame16* picture = &demo;
    // The filter runs once for each picture the demo delivers, with the same run.filter every
    // time; repeated refreshes reuse its result from `rgb`.
    if (run.gentle) {
        gentle_flashes(run.filter, demo, *run.shown);
        picture = run.shown.get();
    }
    // This has to come before the conversion below, which overwrites the previous picture in
    // `rgb`.
    for (; run.next < refresh; ++run.next) run.analyser->add(run.rgb.data());
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const unsigned p = picture->pixels[i], r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        // Repeating the top bits stretches 5 or 6 bits over the full 0 to 255: red 31 gives 248 |
        // 7 = 255, red 16 gives 128 | 4 = 132, and 0 stays 0.
        run.rgb[3 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
        run.rgb[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        run.rgb[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
    run.analyser->add(run.rgb.data());
    run.next = refresh + 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A height of 0 means that --height was not given; positive_number accepts no zero, so the two
    // cannot be confused.
    double screen = 24, height = 0, distance = 60;
    bool run_demo = false, gentle = false;
    std::string directory;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--screen" || arg == "--height" || arg == "--distance";
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage(argv[0]).c_str(), stdout);
            return 0;
        } else if (arg == "--run") {
            run_demo = true;
        } else if (arg == "--gentle-flashes") {
            gentle = true;
        } else if (valued) {
            // Parsed into a local first, so that the setting changes only once the text has been
            // accepted.
            double value = 0;
            if (i + 1 >= argc || !positive_number(argv[i + 1], value)) {
                std::fprintf(stderr, "flash_analyser: %s takes a positive number\n%s", arg.c_str(), usage(argv[0]).c_str());
                return EXIT_USAGE;
            }
            // Steps over the option's value. The conditional below yields one of the three
            // variables itself, so the assignment lands in the setting that was named.
            ++i;
            (arg == "--screen" ? screen : arg == "--height" ? height : distance) = value;
        } else if (!arg.empty() && arg[0] != '-' && directory.empty()) {
            // Only the first bare argument gets here; a second one, like an unknown option, is
            // reported as unexpected.
            directory = arg;
        } else {
            std::fprintf(stderr, "flash_analyser: unexpected argument '%s'\n%s", arg.c_str(), usage(argv[0]).c_str());
            return EXIT_USAGE;
        }
    }
    // The equality holds when both sources are given or neither is, so exactly one of them gets
    // past this check.
    if (run_demo == !directory.empty() || (gentle && !run_demo)) {
        std::fprintf(stderr, "flash_analyser: give a directory or --run (--gentle-flashes goes with --run)\n%s",
                     usage(argv[0]).c_str());
        return EXIT_USAGE;
    }
    // An explicit height wins over --screen, whatever their order on the command line.
    const Viewing viewing{height > 0 ? height : screen_height_cm(screen), distance};

    std::unique_ptr<Analyser> analyser;
    Geometry geometry;
    // The demo's size, which the directory branch replaces with that of its first frame; the
    // summary prints whichever was used.
    int width = SCREEN_WIDTH, rows = SCREEN_HEIGHT;
    if (run_demo) {
        DemoRun run;
        run.geometry = geometry = geometry_for(viewing, rows);
        run.analyser = std::make_unique<Analyser>(width, rows, geometry);
        run.gentle = gentle;
        Host host;
        host.picture = add_picture;
        host.user = &run;
        run_demo_with_host(host);
        // Taken out of `run` before it goes out of scope, because the report is read after both
        // branches.
        analyser = std::move(run.analyser);
    } else {
        std::vector<uint8_t> rgb;
        for (int64_t n = 0;; ++n) {
            const std::string path = directory + "/" + capture_frame_name(n);
            // Opening the file first separates the end of the capture, a number with no file, from
            // a frame that exists but cannot be decoded, which is an error.
            FILE* probe = std::fopen(path.c_str(), "rb");
            if (probe == nullptr) {
                // Without a first frame there would be no analyser for the report below, so an
                // empty directory ends here.
                if (n == 0) {
                    std::fprintf(stderr, "flash_analyser: no %s in %s\n", capture_frame_name(0).c_str(), directory.c_str());
                    return EXIT_ERROR;
                }
                break;
            }
            std::fclose(probe);
            std::string error;
            int w = 0, h = 0;
            if (!read_png_rgb(path, rgb, w, h, error)) {
                std::fprintf(stderr, "flash_analyser: %s\n", error.c_str());
                return EXIT_ERROR;
            }
            // The first frame fixes the size, and the geometry follows from its rows: the same
            // viewing height over more rows means smaller pixels. Later frames must match it.
            if (!analyser) {
                width = w;
                rows = h;
                geometry = geometry_for(viewing, rows);
                analyser = std::make_unique<Analyser>(width, rows, geometry);
            } else if (w != width || h != rows) {
                std::fprintf(stderr, "flash_analyser: %s is %d x %d, the frames before it %d x %d\n", path.c_str(), w, h,
                             width, rows);
                return EXIT_ERROR;
            }
            analyser->add(rgb.data());
        }
    }
    const Report& report = analyser->report();
    std::printf("%lld pictures of %d x %d at %.1f cm high from %.0f cm: field %.1f px, flashes count above %.0f px\n",
                static_cast<long long>(report.pictures), width, rows, viewing.picture_height_cm, viewing.distance_cm,
                geometry.field_px, geometry.threshold_px);
    std::fputs(describe(report).c_str(), stdout);
    // One failing second is enough for status 1.
    return report.failing.empty() ? 0 : EXIT_FAILS;
}
