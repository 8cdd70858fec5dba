// What the window lays over its scaled picture after a viewer's action (never into the demo's
// frame): the state line (playing, paused or seeking, the scene's number and name, the time as
// 1:09 / 2:27, the volume), the list of keys, and the small pixel font they are drawn in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace tesmarak {

// How long the state line stays after an action.
inline constexpr int OVERLAY_SECONDS = 2;

// M:SS of a refresh (whole seconds, rounded down).
std::string overlay_time(int64_t refresh);
// The state line, e.g. "paused  4 quadrants  1:09 / 2:27  volume 80 %".
std::string overlay_state_line(const HostState& state, double song_seconds, int volume, bool muted);
// The keys, one a line.
std::vector<std::string> overlay_help_lines();

// The lines in a 5 x 7 pixel font (letters, digits, : / % . , - + ( ) ?; lower case drawn as upper
// case, anything else as ?), on a box with a margin: 255 where a glyph's pixel is, 0 elsewhere.
struct OverlayMask {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width x height, row after row
};
OverlayMask render_overlay(const std::vector<std::string>& lines);

}  // namespace tesmarak
