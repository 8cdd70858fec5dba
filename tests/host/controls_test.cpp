// The viewer's controls on the virtual clock: runs that start at a moment, end at one, seek
// forwards, backwards and twice in a row, step through the scenes and pause show and play
// exactly what the straight run does over the same refreshes, picture for picture and sample for
// sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

#include "host/host.h"
#include "scenes/scenes.h"
#include "support/run_hashes.h"

namespace tesmarak {
namespace {

uint64_t picture_hash(const Frame16& picture) {
    testing::Fnv64 h;
    h.add(picture.pixels, sizeof picture.pixels);
    return h.value;
}

// The straight run: each refresh's picture hash, the whole audio from clock 0, each scene's first
// refresh.
struct Straight {
    std::vector<uint64_t> pictures;  // by refresh; 0 where none was shown
    std::vector<int16_t> audio;
    int64_t scene_start[scene_count() + 1] = {};
};

const Straight& straight() {
    static const Straight recorded = [] {
        Straight r;
        Host host;
        host.picture = [](const Frame16& picture, int64_t refresh, int scene, void* user) {
            Straight& seen = *static_cast<Straight*>(user);
            if (seen.pictures.size() <= static_cast<std::size_t>(refresh)) seen.pictures.resize(static_cast<std::size_t>(refresh) + 1, 0);
            seen.pictures[static_cast<std::size_t>(refresh)] = picture_hash(picture);
            if (seen.scene_start[scene] == 0) seen.scene_start[scene] = refresh;
        };
        host.audio = [](int64_t start, const int16_t* samples, std::size_t frames, void* user) {
            auto& audio = static_cast<Straight*>(user)->audio;
            EXPECT_EQ(static_cast<std::size_t>(start) * 2, audio.size());
            audio.insert(audio.end(), samples, samples + frames * 2);
        };
        host.user = &r;
        run_demo_with_host(host);
        return r;
    }();
    return recorded;
}

// A viewer who acts when a refresh is shown, and what the run showed and played.
struct Viewer {
    std::function<void(int64_t refresh, Viewer&)> act;
    int pauses = 0;          // pump rounds to stay paused
    int held_pumps = 0;      // pump rounds spent paused
    std::vector<int64_t> refreshes;
    int64_t mismatched_picture = -1, mismatched_audio = -1;
    int64_t audio_start = -1, audio_end = -1;  // of the audio since the last seek
};

Viewer run_with(const DemoMoment& from, const DemoMoment& until, std::function<void(int64_t, Viewer&)> act) {
    Viewer viewer;
    viewer.act = std::move(act);
    Host host;
    host.start = from;
    host.end = until;
    host.picture = [](const Frame16& picture, int64_t refresh, int, void* user) {
        Viewer& v = *static_cast<Viewer*>(user);
        const auto& want = straight().pictures;
        if (v.mismatched_picture < 0 && (refresh >= static_cast<int64_t>(want.size()) || want[refresh] != picture_hash(picture)))
            v.mismatched_picture = refresh;
        v.refreshes.push_back(refresh);
        if (v.act) v.act(refresh, v);
    };
    host.audio = [](int64_t start, const int16_t* samples, std::size_t frames, void* user) {
        Viewer& v = *static_cast<Viewer*>(user);
        const auto& want = straight().audio;
        for (std::size_t i = 0; i < frames * 2 && v.mismatched_audio < 0; ++i) {
            const std::size_t at = static_cast<std::size_t>(start) * 2 + i;
            if (at >= want.size() || want[at] != samples[i]) {
                v.mismatched_audio = start + static_cast<int64_t>(i / 2);
            }
        }
        if (v.audio_end != start) v.audio_start = start;  // a new piece after a seek
        v.audio_end = start + static_cast<int64_t>(frames);
    };
    host.pump = [](void* user) {
        Viewer& v = *static_cast<Viewer*>(user);
        if (!host_state().paused) return;
        ++v.held_pumps;
        if (--v.pauses <= 0) host_pause(false);
    };
    host.user = &viewer;
    run_demo_with_host(host);
    return viewer;
}

int64_t scene_start(int scene) { return straight().scene_start[scene]; }

// The pictures from the last seek on run refresh by refresh from `first` to `last`, with their
// audio from the clock of `first` to the end of `last`.
void expect_span(const Viewer& v, int64_t first, int64_t last) {
    EXPECT_EQ(v.mismatched_picture, -1) << "a picture differs from the straight run's at refresh " << v.mismatched_picture;
    EXPECT_EQ(v.mismatched_audio, -1) << "a sample differs from the straight run's at clock " << v.mismatched_audio;
    ASSERT_FALSE(v.refreshes.empty());
    std::size_t i = v.refreshes.size() - 1;
    while (i > 0 && v.refreshes[i - 1] + 1 == v.refreshes[i]) --i;
    EXPECT_EQ(v.refreshes[i], first);
    EXPECT_EQ(v.refreshes.back(), last);
    EXPECT_EQ(v.audio_start, first * REFRESH_PERIOD);
    EXPECT_EQ(v.audio_end, (last + 1) * REFRESH_PERIOD);
}

constexpr int64_t SPAN = 240;  // refreshes shown after the last seek, before the run's end

TEST(Controls, StartAndEndAtAMomentShowTheStraightRunsSpan) {
    const int64_t last = static_cast<int64_t>(straight().pictures.size()) - 1;
    struct Case {
        const char* what;
        DemoMoment start, end;
        int64_t first, last;
    };
    const Case cases[] = {
        {"inside a scene", {0, scene_start(2) + 123}, {0, scene_start(2) + 123 + SPAN}, scene_start(2) + 123,
         scene_start(2) + 122 + SPAN},
        {"a scene alone, as --start 4 --end 5", {4, 0}, {5, 0}, scene_start(4), scene_start(5) - 1},
        {"a scene's first refresh, by its time", {0, scene_start(6)}, {0, scene_start(6) + SPAN}, scene_start(6),
         scene_start(6) + SPAN - 1},
        {"the last scene to the end", {7, 0}, {}, scene_start(7), last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_span(run_with(c.start, c.end, nullptr), c.first, c.last);
    }
}

TEST(Controls, SeeksAndPausesDuringARunShowTheStraightRun) {
    struct Case {
        const char* what;
        DemoMoment start;
        int64_t act_at;  // the refresh at which the viewer acts
        std::function<void(Viewer&)> act;
        int64_t first;   // the first refresh after the last seek
        bool to_the_end = false;  // the first is before the start: no end of the span
    };
    const int64_t s3 = scene_start(3), s5 = scene_start(5);
    const Case cases[] = {
        {"backwards", {0, s5 + 50}, s5 + 200, [s3](Viewer&) { host_seek({0, s3 + 10}); }, s3 + 10, true},
        {"twice in a row, the second wins", {0, s3}, s3 + 5,
         [](Viewer&) {
             host_seek({6, 0});
             host_seek({0, scene_start(5) + 7});
         },
         s5 + 7},
        {"the next scene", {0, s3 + 30}, s3 + 40, [](Viewer&) { host_seek(host_next_scene()); }, scene_start(4)},
        {"less than 2 s into a scene, the one before", {0, s3 + 30}, s3 + 40,
         [](Viewer&) { host_seek(host_previous_scene()); }, scene_start(2), true},
        {"later, the same scene's start", {0, s3 + 30}, s3 + 200, [](Viewer&) { host_seek(host_previous_scene()); }, s3},
        {"paused twice", {0, s3}, s3 + 20,
         [](Viewer& v) {
             v.pauses = 5;
             host_pause(true);
             v.act = [](int64_t refresh, Viewer& w) {
                 if (refresh == scene_start(3) + 21) {
                     w.pauses = 3;
                     host_pause(true);
                 }
             };
         },
         s3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t act_at = c.act_at;
        const std::function<void(Viewer&)> act = c.act;
        bool acted = false;
        const DemoMoment end = c.to_the_end ? DemoMoment{} : DemoMoment{0, c.first + SPAN};
        const Viewer v = run_with(c.start, end, [&](int64_t refresh, Viewer& viewer) {
            if (refresh == act_at && !acted) {
                acted = true;
                act(viewer);
            }
        });
        EXPECT_TRUE(acted);
        expect_span(v, c.first, c.to_the_end ? static_cast<int64_t>(straight().pictures.size()) - 1 : c.first + SPAN - 1);
        if (std::string(c.what) == "paused twice") {
            EXPECT_EQ(v.held_pumps, 8);
        }
    }
}

// The next scene from the last is the end: the run stops with the frame in which it was asked.
TEST(Controls, NextSceneFromTheLastEndsTheRun) {
    const int64_t at = scene_start(7) + 10;
    const Viewer v = run_with({7, 0}, {}, [at](int64_t refresh, Viewer&) {
        if (refresh == at) host_seek(host_next_scene());
    });
    EXPECT_EQ(v.refreshes.front(), scene_start(7));
    EXPECT_EQ(v.refreshes.back(), at);
    EXPECT_EQ(v.mismatched_picture, -1);
}

}  // namespace
}  // namespace tesmarak
