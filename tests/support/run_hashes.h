// A whole run of the demo reduced to two FNV-1a hashes, as the whole-capture test and the web
// edition's demo_hashes both take it: every picture shown with its refresh, every audio sample,
// and what shows that nothing was left out (the refreshes in a row, the audio without a gap).
// The expected figures are in tests/capture/whole_run_hashes.txt. Header only: demo_hashes is
// built for WebAssembly too, without the rest of the test support.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace tesmarak::testing {

// 64-bit FNV-1a over bytes.
struct Fnv64 {
    uint64_t value = 0xCBF29CE484222325ull;
    void add(const void* data, std::size_t size) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) value = (value ^ b[i]) * 0x100000001B3ull;
    }
};

struct RunHashes {
    Fnv64 video, audio;
    int frames = 0;
    int64_t first_refresh = -1, last_refresh = -1;
    int64_t audio_start = -1, audio_frames = 0;
    bool gaps = false;  // a refresh without its own frame, or audio with a gap or an overlap

    void add_picture(const Frame16& picture, int64_t refresh) {
        video.add(&refresh, sizeof refresh);
        video.add(picture.pixels, sizeof picture.pixels);
        if (first_refresh < 0) first_refresh = refresh;
        if (last_refresh >= 0 && refresh != last_refresh + 1) gaps = true;
        last_refresh = refresh;
        ++frames;
    }
    // `count` interleaved stereo frames that begin at clock `start`.
    void add_audio(int64_t start, const int16_t* samples, std::size_t count) {
        if (audio_start < 0) audio_start = start;
        if (start != audio_start + audio_frames) gaps = true;
        audio.add(samples, count * 2 * sizeof(int16_t));
        audio_frames += static_cast<int64_t>(count);
    }
};

}  // namespace tesmarak::testing
