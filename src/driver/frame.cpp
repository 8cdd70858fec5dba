// Placeholder until the frame step lands.
#include "driver/frame.h"

namespace tesmarak {
void composite_overlay(const Overlay8&, const Palette&, Frame16&, int) {}
void composite_rows(const Overlay8&, const Palette&, Frame16&, int, int) {}
void blend_half(const Frame16&, const Frame16&, Frame16&) {}
void wait_retrace() {}
void present_frame(const Frame16&, const VideoMode&) {}
FrameOutcome end_frame(DemoContext&, uint8_t) { return FrameOutcome::QUIT; }
}  // namespace tesmarak
