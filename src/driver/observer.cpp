/*
 * Passes run events to the registered callbacks, tagging frames and sync reads with the scene last
 * reported started.
 */
#include "driver/observer.h"

namespace tesmarak {
namespace {

DemoObserver observer;
int scene_playing = 0;

}  // namespace

void set_demo_observer(const DemoObserver& o) { observer = o; }

void report_scene_started(int scene) {
    // Stored even without a callback, so an observer set mid-scene still gets the current number.
    scene_playing = scene;
    if (observer.scene_started) observer.scene_started(scene, observer.user);
}

void report_frame_shown() {
    if (observer.frame_shown) observer.frame_shown(scene_playing, observer.user);
}

void report_sync_read(uint8_t value) {
    if (observer.sync_read) observer.sync_read(scene_playing, value, observer.user);
}

}  // namespace tesmarak
