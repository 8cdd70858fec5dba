// The whole demo on the virtual clock reduced to hashes, as tests/capture/whole_capture_test.cpp
// reduces it: every picture with its refresh, every audio sample. Built natively and for
// WebAssembly, so the web edition can be held to the native figures. Prints one line:
//   frames N first R last R audio_start S audio_frames F video HEX audio HEX
// With --frame R FILE it also writes the picture shown at refresh R to FILE (320 x 240 RGB565,
// little-endian) and ends the demo there with Esc. With --gentle-flashes the pictures are those of
// the gentler-flash mode, which must come out the same on every platform.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <memory>

#include "host/gentle_flashes.h"
#include "host/offline_run.h"
#include "pc/machine.h"

namespace {

using namespace tesmarak;

constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

void fnv(uint64_t& h, const void* data, std::size_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * FNV_PRIME;
}

struct Hashes {
    uint64_t video = FNV_OFFSET, audio = FNV_OFFSET;
    int frames = 0;
    int64_t first_refresh = -1, last_refresh = -1;
    int64_t audio_start = -1, audio_frames = 0;
    bool gaps = false;  // a refresh without its frame, or audio with a gap or an overlap
    int64_t keep_refresh = -1;
    const char* keep_file = nullptr;
    bool kept = false, write_failed = false;
    std::unique_ptr<GentleFlashes> gentle;
    std::unique_ptr<Frame16> shown;
};

void picture(const Frame16& demo, int64_t refresh, int, void* user) {
    Hashes& h = *static_cast<Hashes*>(user);
    if (h.gentle) gentle_flashes(*h.gentle, demo, *h.shown);
    const Frame16& p = h.gentle ? *h.shown : demo;
    fnv(h.video, &refresh, sizeof refresh);
    fnv(h.video, p.pixels, sizeof p.pixels);
    if (h.first_refresh < 0) h.first_refresh = refresh;
    if (h.last_refresh >= 0 && refresh != h.last_refresh + 1) h.gaps = true;
    h.last_refresh = refresh;
    ++h.frames;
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
    Hashes& h = *static_cast<Hashes*>(user);
    if (h.audio_start < 0) h.audio_start = start;
    if (start != h.audio_start + h.audio_frames) h.gaps = true;
    fnv(h.audio, samples, frames * 2 * sizeof(int16_t));
    h.audio_frames += static_cast<int64_t>(frames);
}

void pump(void* user) {
    if (static_cast<Hashes*>(user)->kept) machine_key(SCAN_ESC);
}

}  // namespace

int main(int argc, char** argv) {
    Hashes h;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frame") == 0 && i + 2 < argc) {
            h.keep_refresh = std::atoll(argv[i + 1]);
            h.keep_file = argv[i + 2];
            i += 2;
        } else if (std::strcmp(argv[i], "--gentle-flashes") == 0) {
            h.gentle = std::make_unique<GentleFlashes>();
            h.shown = std::make_unique<Frame16>();
        } else {
            std::fprintf(stderr, "usage: %s [--gentle-flashes] [--frame REFRESH FILE]\n", argv[0]);
            return 2;
        }
    }
    RunObserver observer;
    observer.picture = picture;
    observer.audio = audio;
    observer.pump = pump;
    observer.user = &h;
    run_demo_offline(observer);
    std::printf("frames %d first %lld last %lld audio_start %lld audio_frames %lld video %016llx audio %016llx%s\n",
                h.frames, static_cast<long long>(h.first_refresh), static_cast<long long>(h.last_refresh),
                static_cast<long long>(h.audio_start), static_cast<long long>(h.audio_frames),
                static_cast<unsigned long long>(h.video), static_cast<unsigned long long>(h.audio),
                h.gaps ? " gaps" : "");
    if (h.keep_file && (!h.kept || h.write_failed)) {
        std::fprintf(stderr, "demo_hashes: no picture written for refresh %lld\n", static_cast<long long>(h.keep_refresh));
        return 1;
    }
    return 0;
}
