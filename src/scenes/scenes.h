// The scenes, in the order they play, and the table the driver, the hosts, the benchmarks and
// the tests read them from. Each runs its entry step, then frames until the sync byte reaches its
// end value (SCENE_END) or Esc is seen (QUIT).
#pragma once

#include <cstdint>
#include <iterator>

#include "driver/demo_context.h"
#include "scenes/scene_values.h"

namespace tesmarak {

FrameOutcome run_title_scene(DemoContext& context);
FrameOutcome run_credits_scene(DemoContext& context);
FrameOutcome run_particle_scene(DemoContext& context);
FrameOutcome run_quadrant_scene(DemoContext& context);
FrameOutcome run_greetings_scene(DemoContext& context);
FrameOutcome run_object_scene(DemoContext& context);
FrameOutcome run_closing_scene(DemoContext& context);

struct Scene {
    int number;                          // 1 for the first; what observers and the timeline report
    const char* name;                    // one lowercase word, for chapters, overlays and benchmarks
    FrameOutcome (*run)(DemoContext&);   // the scene's entry step and frames
    uint8_t end_value;                   // the sync byte that ends it
};

// Every scene in the order they play; scene n is SCENE_TABLE[n - 1].
inline constexpr Scene SCENE_TABLE[] = {
    {1, "title", run_title_scene, TITLE_END_SYNC},
    {2, "credits", run_credits_scene, CREDITS_END_SYNC},
    {3, "particles", run_particle_scene, PARTICLE_END_SYNC},
    {4, "quadrants", run_quadrant_scene, QUADRANT_END_SYNC},
    {5, "greetings", run_greetings_scene, GREETINGS_END_SYNC},
    {6, "object", run_object_scene, OBJECT_END_SYNC},
    {7, "closing", run_closing_scene, CLOSING_END_SYNC},
};

inline constexpr int scene_count() { return static_cast<int>(std::size(SCENE_TABLE)); }
static_assert([] {
    for (int i = 0; i < scene_count(); ++i)
        if (SCENE_TABLE[i].number != i + 1) return false;
    return true;
}(), "scene n stands at row n of the table");
// The name of scene n; null for a number outside 1 to scene_count().
inline constexpr const char* scene_name(int number) {
    return number >= 1 && number <= scene_count() ? SCENE_TABLE[number - 1].name : nullptr;
}

// Puts the scenes' static state (the object scene's orbit angles) back as at program start.
void reset_scene_state();

}  // namespace tesmarak
