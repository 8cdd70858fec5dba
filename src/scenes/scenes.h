// The seven scenes, in the order they play. Each runs its entry step, then frames until the
// sync byte reaches its end value (SCENE_END) or Esc is seen (QUIT).
#pragma once

#include "driver/demo_context.h"

namespace tesmarak {

FrameOutcome run_title_scene(DemoContext& context);
FrameOutcome run_credits_scene(DemoContext& context);
FrameOutcome run_particle_scene(DemoContext& context);
FrameOutcome run_quadrant_scene(DemoContext& context);
FrameOutcome run_greetings_scene(DemoContext& context);
FrameOutcome run_object_scene(DemoContext& context);
FrameOutcome run_closing_scene(DemoContext& context);

// Puts the scenes' static state (the object scene's orbit angles) back as at program start.
void reset_scene_state();

}  // namespace tesmarak
