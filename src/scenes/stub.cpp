// Placeholder until the scenes land.
#include "scenes/scenes.h"

namespace tesmarak {
// Each scene ends at once without touching the context, so no frame is drawn. The signatures match
// those of the full scene functions, so a program can link only one definition of each.
FrameOutcome run_title_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
FrameOutcome run_credits_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
FrameOutcome run_particle_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
FrameOutcome run_quadrant_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
FrameOutcome run_greetings_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
FrameOutcome run_object_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
FrameOutcome run_closing_scene(DemoContext&) { return FrameOutcome::SCENE_END; }
void reset_scene_state() {}
}  // namespace tesmarak
