// Each scene's frame time in the whole demo on the virtual clock: the time from one picture
// shown to the next (render, frame step and the music's ticks; retrace waits cost nothing), as a
// median per scene, the scene's first frame (its entry step) left out. The same source builds
// natively and for WebAssembly, so bench/web/compare.mjs can set the two side by side.
// Prints one line per scene of the scene table, "scene N NAME frames F median_us X", then
// "whole_s X".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "host/host.h"
#include "scenes/scenes.h"

namespace {

using namespace tesmarak;
using Clock = std::chrono::steady_clock;

struct Timing {
    Clock::time_point last{};
    int last_scene = 0;
    std::vector<std::vector<double>> us = std::vector<std::vector<double>>(scene_count() + 1);  // by scene number
};

void picture(const Frame16&, int64_t, int scene, void* user) {
    Timing& t = *static_cast<Timing*>(user);
    const Clock::time_point now = Clock::now();
    if (scene == t.last_scene && scene_name(scene) != nullptr)
        t.us[static_cast<std::size_t>(scene)].push_back(std::chrono::duration<double, std::micro>(now - t.last).count());
    t.last = now;
    t.last_scene = scene;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    Timing t;
    Host host;
    host.picture = picture;
    host.user = &t;
    const Clock::time_point start = Clock::now();
    run_demo_with_host(host);
    const double whole = std::chrono::duration<double>(Clock::now() - start).count();
    for (const Scene& s : SCENE_TABLE) {
        const std::vector<double>& us = t.us[static_cast<std::size_t>(s.number)];
        std::printf("scene %d %s frames %zu median_us %.1f\n", s.number, s.name, us.size(), median(us));
    }
    std::printf("whole_s %.2f\n", whole);
    return 0;
}
