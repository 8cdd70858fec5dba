// What the scenes are timed and moved by, as the tests expect it, written here apart from the
// program's scene table so that a wrong table shows: the sync value that ends each scene, where
// the song sets it, and the object scene's orbit after 100 frames. The number of scenes is the
// table's.
#pragma once

#include <cstdint>
#include <iterator>

#include "scenes/scenes.h"

namespace tesmarak::testing {

inline constexpr int SCENE_COUNT = scene_count();

// Scene n (1 to SCENE_COUNT) ends on the frame that reads SCENE_END_VALUES[n - 1].
inline constexpr uint8_t SCENE_END_VALUES[] = {9, 5, 1, 8, 1, 2, 7};
static_assert(static_cast<int>(std::size(SCENE_END_VALUES)) == SCENE_COUNT, "an end value for every scene of the table");
inline constexpr uint8_t scene_end_value(int scene) { return SCENE_END_VALUES[scene - 1]; }

// Where in the song (order position, row) the sync command that ends scene n stands: the first of
// its end value after the scene's start (for the particles, the first quadrant cue 1).
struct SongPlace {
    int position, row;
};
inline constexpr SongPlace SCENE_END_CUES[] = {{4, 0}, {10, 0}, {14, 0}, {18, 0}, {22, 0}, {26, 0}, {30, 12}};
static_assert(static_cast<int>(std::size(SCENE_END_CUES)) == SCENE_COUNT, "an end cue for every scene of the table");
// The sync value a scene starts with: the end value of the scene before, 0 for the first.
inline constexpr uint8_t scene_entry_value(int scene) { return scene > 1 ? SCENE_END_VALUES[scene - 2] : 0; }

// The object scene's orbit angles (radians) after 100 frames from program start, to 5e-6.
struct OrbitAngles {
    double x, y, z;
};
inline constexpr OrbitAngles ORBIT_AFTER_100_FRAMES = {3.48888, 1.74444, 5.23332};
inline constexpr double ORBIT_TOLERANCE = 0.000005;

}  // namespace tesmarak::testing
