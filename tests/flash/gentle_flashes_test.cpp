// The gentler-flash filter: pictures without large fast changes pass untouched, a large step is
// spread over many pictures, and over the whole demo the shown pictures pass the flash analysis
// while every picture that differs from the demo's lies around a second the demo's own pictures
// fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/flash_analysis.h"
#include "host/gentle_flashes.h"
#include "host/host.h"

namespace tesmarak {
namespace {

std::vector<uint8_t> to_rgb(const Frame16& f) {
    std::vector<uint8_t> rgb(SCREEN_PIXELS * 3);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const unsigned p = f.pixels[i], r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        rgb[3 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
        rgb[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        rgb[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
    return rgb;
}

// A texture of distinct colours, shifted by `shift` pixels, its left half brightened by `flash`.
void scene(Frame16& f, int shift, int flash) {
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const int u = (x + shift) * 7 + y * 3;
            int r = (u * 5) % 24, g = (u * 3 + y) % 48, b = (u + 2 * y) % 24;
            if (x < SCREEN_WIDTH / 2) r = std::min(31, r + flash / 2), g = std::min(63, g + flash), b = std::min(31, b + flash / 2);
            f.pixels[y * SCREEN_WIDTH + x] = static_cast<uint16_t>(r << 11 | g << 5 | b);
        }
    }
}

TEST(GentleFlashes, MovingPicturesWithoutFlashesPassUntouched) {
    GentleFlashes filter;
    auto demo = std::make_unique<Frame16>(), shown = std::make_unique<Frame16>();
    for (int n = 0; n < 90; ++n) {
        scene(*demo, n * 4, 0);
        EXPECT_FALSE(gentle_flashes(filter, *demo, *shown)) << "picture " << n;
        ASSERT_EQ(std::memcmp(demo->pixels, shown->pixels, sizeof demo->pixels), 0) << "picture " << n;
    }
}

// The left half jumps to near white and back every 8 pictures (7.5 flashes a second): the pictures
// shown pass the analysis where the demo's fail, the right half stays as it is, and the demo's
// pictures come back once the flashing has stopped.
TEST(GentleFlashes, FastFlashesAreKeptToThreeASecondAndLetGoAfterwards) {
    const flash::Geometry geometry = flash::geometry_for(flash::default_viewing(), SCREEN_HEIGHT);
    flash::Analyser demo_analysis(SCREEN_WIDTH, SCREEN_HEIGHT, geometry), shown_analysis(SCREEN_WIDTH, SCREEN_HEIGHT, geometry);
    GentleFlashes filter;
    auto demo = std::make_unique<Frame16>(), shown = std::make_unique<Frame16>();
    int n = 0;
    for (; n < 180; ++n) {
        scene(*demo, n, n % 8 < 2 ? 50 : 0);
        gentle_flashes(filter, *demo, *shown);
        demo_analysis.add(to_rgb(*demo).data());
        shown_analysis.add(to_rgb(*shown).data());
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            ASSERT_EQ(std::memcmp(demo->pixels + y * SCREEN_WIDTH + 160, shown->pixels + y * SCREEN_WIDTH + 160, 320), 0)
                << "the right half changed in picture " << n;
        }
    }
    EXPECT_GE(demo_analysis.report().worst.general, 7);
    EXPECT_TRUE(shown_analysis.report().failing.empty()) << flash::describe(shown_analysis.report());
    EXPECT_GE(shown_analysis.report().worst.general, 2.5) << "the flashes should be kept, only fewer";
    int same_from = -1;
    for (; n < 360; ++n) {
        scene(*demo, n, 0);
        const bool changed = gentle_flashes(filter, *demo, *shown);
        if (!changed && same_from < 0) same_from = n;
        if (changed) same_from = -1;
    }
    EXPECT_GE(same_from, 0) << "the filter never let go";
    EXPECT_LE(same_from, 180 + 2 * flash::PICTURES_PER_SECOND);
}

TEST(GentleFlashes, OffShowsTheDemoAndTurningOnStartsFromIt) {
    GentleFlashes filter;
    auto demo = std::make_unique<Frame16>(), shown = std::make_unique<Frame16>();
    for (int n = 0; n < 20; ++n) {
        scene(*demo, n, n % 4 < 2 ? 60 : 0);
        EXPECT_FALSE(gentle_flashes(filter, *demo, *shown, false));
        ASSERT_EQ(std::memcmp(demo->pixels, shown->pixels, sizeof demo->pixels), 0);
    }
    scene(*demo, 20, 60);  // a flash as the filter is turned on: limited from the picture shown last
    EXPECT_TRUE(gentle_flashes(filter, *demo, *shown, true));
}

// ---- The whole demo ----

struct WholeRun {
    std::unique_ptr<flash::Analyser> faithful, gentle;
    GentleFlashes filter;
    std::unique_ptr<Frame16> shown = std::make_unique<Frame16>();
    std::vector<int64_t> differing;  // the refreshes whose shown picture differs from the demo's
    std::vector<int64_t> at_limit;   // the last pictures of windows with five changes or more
    std::vector<int> scenes;
};

void whole_run_picture(const Frame16& picture, int64_t refresh, int scene, void* user) {
    WholeRun& run = *static_cast<WholeRun*>(user);
    run.faithful->add(to_rgb(picture).data());
    if (run.faithful->report().latest.worst() * 2 >= flash::MAX_CHANGES - 1) run.at_limit.push_back(refresh);
    if (gentle_flashes(run.filter, picture, *run.shown)) {
        run.differing.push_back(refresh);
        run.scenes.push_back(scene);
    }
    run.gentle->add(to_rgb(*run.shown).data());
}

TEST(GentleFlashes, TheWholeDemoPassesAndOnlyPicturesAroundItsFlashesChange) {
    const flash::Geometry geometry = flash::geometry_for(flash::default_viewing(), SCREEN_HEIGHT);
    WholeRun run;
    run.faithful = std::make_unique<flash::Analyser>(SCREEN_WIDTH, SCREEN_HEIGHT, geometry);
    run.gentle = std::make_unique<flash::Analyser>(SCREEN_WIDTH, SCREEN_HEIGHT, geometry);
    Host host;
    host.picture = whole_run_picture;
    host.user = &run;
    run_demo_with_host(host);

    const flash::Report& faithful = run.faithful->report();
    const flash::Report& gentle = run.gentle->report();
    ASSERT_FALSE(faithful.failing.empty()) << "the demo's own pictures should fail the analysis";
    EXPECT_TRUE(gentle.failing.empty()) << flash::describe(gentle);
    EXPECT_LE(gentle.worst.worst(), 3);

    // Every changed picture lies within a second of a window in which the demo's pictures make
    // five changes (two and a half flashes) in a field, from where the filter holds new flashes
    // back. The seconds the demo's pictures fail are among those windows.
    int far = 0, failing = 0;
    for (const int64_t refresh : run.differing) {
        const bool near = std::any_of(run.at_limit.begin(), run.at_limit.end(), [&](int64_t last) {
            return refresh >= last - flash::PICTURES_PER_SECOND && refresh <= last + flash::PICTURES_PER_SECOND;
        });
        far += !near;
        failing += std::any_of(faithful.failing.begin(), faithful.failing.end(), [&](const auto& second) {
            return refresh >= second.second.first && refresh <= second.second.last + flash::PICTURES_PER_SECOND;
        });
    }
    std::printf("%zu of %lld pictures differ from the demo's, %d of them in or a second after a failing window; "
                "%d far from five changes\n",
                run.differing.size(), static_cast<long long>(faithful.pictures), failing, far);
    int by_scene[8] = {};
    for (const int s : run.scenes) ++by_scene[s];
    for (int s = 1; s <= 7; ++s) std::printf("scene %d: %d pictures changed\n", s, by_scene[s]);
    EXPECT_EQ(far, 0);
    EXPECT_FALSE(run.differing.empty());
}

}  // namespace
}  // namespace tesmarak
