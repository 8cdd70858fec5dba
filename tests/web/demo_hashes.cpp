// The whole demo on the virtual clock reduced to hashes, as tests/capture/whole_capture_test.cpp
// reduces it (tests/support/run_hashes.h): every picture with its refresh, every audio sample. Built natively and for
// WebAssembly, so the web edition can be held to the native figures. Prints one line:
//   frames N first R last R audio_start S audio_frames F video HEX audio HEX
// With --frame R FILE it also writes the picture shown at refresh R to FILE (320 x 240 RGB565,
// little-endian) and ends the demo there with Esc. With --gentle-flashes the pictures are those of
// the gentler-flash mode, which must come out the same on every platform. With --scenes FILE it
// writes the first refresh of each scene and the last refresh to FILE, as one line of JSON (the
// page's chapters: {"starts":[R1,...],"last":R}).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <vector>

#include "host/gentle_flashes.h"
#include "host/host.h"
#include "pc/machine.h"
#include "support/run_hashes.h"

namespace {

using namespace tesmarak;

struct Hashes {
    testing::RunHashes run;
    int64_t keep_refresh = -1;
    const char* keep_file = nullptr;
    bool kept = false, write_failed = false;
    std::unique_ptr<GentleFlashes> gentle;
    std::unique_ptr<Frame16> shown;
    std::vector<int64_t> scene_starts;
    int64_t last_refresh = -1;
};

void picture(const Frame16& demo, int64_t refresh, int scene, void* user) {
    Hashes& h = *static_cast<Hashes*>(user);
    if (scene > static_cast<int>(h.scene_starts.size())) h.scene_starts.resize(static_cast<std::size_t>(scene), refresh);
    h.last_refresh = refresh;
    if (h.gentle) gentle_flashes(*h.gentle, demo, *h.shown);
    const Frame16& p = h.gentle ? *h.shown : demo;
    h.run.add_picture(p, refresh);
    if (refresh == h.keep_refresh && !h.kept) {
        h.kept = true;
        uint8_t bytes[sizeof p.pixels];
        for (int i = 0; i < SCREEN_PIXELS; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(p.pixels[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(p.pixels[i] >> 8);
        }
        std::FILE* f = std::fopen(h.keep_file, "wb");
        h.write_failed = !f || std::fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes;
        if (f && std::fclose(f) != 0) h.write_failed = true;
    }
}

void audio(int64_t start, const int16_t* samples, std::size_t frames, void* user) {
    static_cast<Hashes*>(user)->run.add_audio(start, samples, frames);
}

void pump(void* user) {
    if (static_cast<Hashes*>(user)->kept) machine_key(SCAN_ESC);
}

}  // namespace

int main(int argc, char** argv) {
    Hashes h;
    const char* scenes_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frame") == 0 && i + 2 < argc) {
            h.keep_refresh = std::atoll(argv[i + 1]);
            h.keep_file = argv[i + 2];
            i += 2;
        } else if (std::strcmp(argv[i], "--scenes") == 0 && i + 1 < argc) {
            scenes_file = argv[++i];
        } else if (std::strcmp(argv[i], "--gentle-flashes") == 0) {
            h.gentle = std::make_unique<GentleFlashes>();
            h.shown = std::make_unique<Frame16>();
        } else {
            std::fprintf(stderr, "usage: %s [--gentle-flashes] [--frame REFRESH FILE] [--scenes FILE]\n", argv[0]);
            return 2;
        }
    }
    Host host;
    host.picture = picture;
    host.audio = audio;
    host.pump = pump;
    host.user = &h;
    run_demo_with_host(host);
    const testing::RunHashes& r = h.run;
    std::printf("frames %d first %lld last %lld audio_start %lld audio_frames %lld video %016llx audio %016llx%s\n",
                r.frames, static_cast<long long>(r.first_refresh), static_cast<long long>(r.last_refresh),
                static_cast<long long>(r.audio_start), static_cast<long long>(r.audio_frames),
                static_cast<unsigned long long>(r.video.value), static_cast<unsigned long long>(r.audio.value),
                r.gaps ? " gaps" : "");
    if (scenes_file) {
        std::FILE* f = std::fopen(scenes_file, "w");
        bool failed = !f;
        if (f) {
            std::fputs("{\"starts\":[", f);
            for (std::size_t n = 0; n < h.scene_starts.size(); ++n) {
                std::fprintf(f, "%s%lld", n ? "," : "", static_cast<long long>(h.scene_starts[n]));
            }
            std::fprintf(f, "],\"last\":%lld}\n", static_cast<long long>(h.last_refresh));
            failed = std::fclose(f) != 0;
        }
        if (failed) {
            std::fprintf(stderr, "demo_hashes: cannot write %s\n", scenes_file);
            return 1;
        }
    }
    if (h.keep_file && (!h.kept || h.write_failed)) {
        std::fprintf(stderr, "demo_hashes: no picture written for refresh %lld\n", static_cast<long long>(h.keep_refresh));
        return 1;
    }
    return 0;
}
