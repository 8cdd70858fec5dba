// The gentler-flash mode: a filter between the demo's pictures and what the host shows or
// captures, so that the flash analysis (host/flash_analysis.h, at its default viewing size) of
// the pictures shown finds no second with more than three flashes. Pictures away from such
// flashing are the demo's, bit for bit.
//
// How: the filter keeps the flash analysis of the pictures it has shown; its cells on a
// 320 x 240 picture are 4 x 4 pixels, the filter's blocks. A block is held while it lies in a
// field that has made six changes (three flashes) in the last second. A held block shows the
// demo's pixels as long as they complete no change of the block; where they would, the block is
// scaled in linear light, toward black or white, to the nearest mean luminance that completes
// none (GENTLE_MARGIN inside), dithered to RGB565; where that fails too (a change of red, or
// dithering past the limit), the block shows what it showed before. So a flash that would come
// too soon is kept to a change of less than 0.1. Only basic floating-point operations on
// tabulated values, so the same pictures come out on every platform.
#pragma once

#include <memory>

#include "common/types.h"

namespace tesmarak {

inline constexpr int GENTLE_BLOCK = 4;          // pixels, the side of a block
inline constexpr double GENTLE_MARGIN = 0.01;   // of luminance, inside the change that is kept off

struct GentleFlashState;

struct GentleFlashes {
    GentleFlashes();
    ~GentleFlashes();
    std::unique_ptr<GentleFlashState> state;
};

// The picture to show for the demo's next picture `demo`, into `shown` (not `demo` itself). With
// `on` false, `shown` is `demo` and the filter only follows it, so that turning it on later starts
// from what was shown. Returns whether `shown` differs from `demo`.
bool gentle_flashes(GentleFlashes& filter, const Frame16& demo, Frame16& shown, bool on = true);

}  // namespace tesmarak
