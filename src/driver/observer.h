// What a host can watch of a run: a scene starts, a frame is on the display, the demo has read the
// sync byte. The driver tells the one observer registered; the demo never waits on it.
#pragma once

#include <cstdint>

namespace tesmarak {

// Any of the calls may be null. `scene` is the playing scene's number in the scene table
// (scenes/scenes.h).
struct DemoObserver {
    void (*scene_started)(int scene, void* user) = nullptr;             // before the scene's entry step
    void (*frame_shown)(int scene, void* user) = nullptr;               // a whole frame is on the display
    void (*sync_read)(int scene, uint8_t value, void* user) = nullptr;  // the byte the frame's end compares
    void* user = nullptr;
};

// The observer of the runs that follow; DemoObserver{} for none.
void set_demo_observer(const DemoObserver& observer);

// The demo's side: the driver and the frame step report here.
void report_scene_started(int scene);
void report_frame_shown();
void report_sync_read(uint8_t value);

}  // namespace tesmarak
