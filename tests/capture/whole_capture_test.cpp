// The whole demo as a capture sees it, reduced to hashes: every picture shown with its refresh,
// and every audio sample with the clock it starts at. Guards the renderers' exactness through
// speed-ups (a single changed bit in any frame changes the hash) and shows that a run is
// deterministic. Regenerate the values only for an intended change of the pictures or the song.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "pc/clock.h"
#include "host/offline_run.h"

namespace tesmarak {
namespace {

constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

void fnv(uint64_t& h, const void* data, std::size_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ b[i]) * FNV_PRIME;
}

struct RunHash {
    uint64_t video = FNV_OFFSET, audio = FNV_OFFSET;
    int frames = 0;
    int64_t first_refresh = -1, last_refresh = -1;
    int64_t audio_start = -1, audio_end = 0;
};

void hash_picture(const Frame16& picture, int64_t refresh, int, void* user) {
    RunHash& r = *static_cast<RunHash*>(user);
    fnv(r.video, &refresh, sizeof refresh);
    fnv(r.video, picture.pixels, sizeof picture.pixels);
    if (r.first_refresh < 0) r.first_refresh = refresh;
    EXPECT_EQ(refresh, r.last_refresh < 0 ? refresh : r.last_refresh + 1) << "a refresh without its own frame";
    r.last_refresh = refresh;
    ++r.frames;
}

void hash_audio(int64_t start, const int16_t* samples, std::size_t frames, void* user) {
    RunHash& r = *static_cast<RunHash*>(user);
    if (r.audio_start < 0) r.audio_start = start;
    EXPECT_EQ(start, r.audio_start + r.audio_end) << "audio with a gap or an overlap";
    fnv(r.audio, samples, frames * 2 * sizeof(int16_t));
    r.audio_end += static_cast<int64_t>(frames);
}

TEST(WholeCapture, EveryFrameAndSampleOfTheDemo) {
    RunHash r;
    RunObserver observer;
    observer.picture = hash_picture;
    observer.audio = hash_audio;
    observer.user = &r;
    run_demo_offline(observer);
    std::printf("frames %d, refreshes %lld to %lld, audio %lld frames from %lld, video %016llx, audio %016llx\n",
                r.frames, static_cast<long long>(r.first_refresh), static_cast<long long>(r.last_refresh),
                static_cast<long long>(r.audio_end), static_cast<long long>(r.audio_start),
                static_cast<unsigned long long>(r.video), static_cast<unsigned long long>(r.audio));
    // One frame per refresh from refresh 1 (the title's first retrace) to the closing word.
    EXPECT_EQ(r.first_refresh, 1);
    EXPECT_EQ(r.frames, 8842);
    EXPECT_EQ(r.audio_start, 0);
    // The music has played up to the last frame (the capture pads the rest of its refresh).
    EXPECT_GE(r.audio_end, r.last_refresh * REFRESH_PERIOD);
    EXPECT_EQ(r.video, 0x0ebb8a96d097f639ull);
    EXPECT_EQ(r.audio, 0xb0076a9725837209ull);
}

}  // namespace
}  // namespace tesmarak
