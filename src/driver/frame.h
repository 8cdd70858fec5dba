// The frame step every scene shares: colour packing, overlays, the blend, the retrace wait,
// the copy to the display and the end-of-frame test of the sync byte and Esc.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "driver/demo_context.h"
#include "pc/pc.h"
#include "video/vbe.h"

namespace tesmarak {

inline constexpr uint16_t BLEND_MASK = 0x7BEF;   // each channel's top bit cleared after a halving

// (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
constexpr uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Non-zero overlay value v becomes palette[max(v - darken, 0)]; 0 is transparent.
void composite_overlay(const Overlay8& overlay, const Palette& palette, Frame16& frame, int darken);
// Rows first_row .. first_row + row_count - 1 of the overlay through the palette, 0 included.
void composite_rows(const Overlay8& overlay, const Palette& palette, Frame16& frame, int first_row, int row_count);
// out = ((a >> 1) & BLEND_MASK) + ((b >> 1) & BLEND_MASK), pixel by pixel.
void blend_half(const Frame16& a, const Frame16& b, Frame16& out);
// blend_half(a, history, out), then history = out, in one pass (out is neither a nor history).
void blend_feedback(const Frame16& a, Frame16& history, Frame16& out);
// blend_feedback without the copy to a third frame, then composite_overlay of the overlay into
// history, in one pass; with a mode, history is also copied into its display memory (without
// show_frame: the display takes the picture only then).
void blend_feedback_overlaid(const Frame16& a, Frame16& history, const Overlay8& overlay, const Palette& palette,
                             int darken, const VideoMode* mode = nullptr);
// blend_feedback into a frame that is then laid under the overlay (if not null, darken 0) and
// presented, in one pass straight into the display: history receives the blend without the
// overlay, and the display the frame present_frame would copy.
void blend_feedback_presented(const Frame16& a, Frame16& history, const Overlay8* overlay, const Palette& palette,
                              const VideoMode& mode);
// Returns at the start of the next vertical retrace.
void wait_retrace();
// Copies the frame to the display's linear frame buffer, then show_frame.
void present_frame(const Frame16& frame, const VideoMode& mode);
// The frame in display memory is whole: the display shows it and the observer hears of it.
void show_frame();
// Whether Esc is the key the keyboard last sent.
bool esc_pressed();
// The sync byte into last_sync (and to the observer).
void read_sync(DemoContext& context);
// Reads the sync byte into last_sync, then tests Esc, then the end value.
FrameOutcome end_frame(DemoContext& context, uint8_t end_value);

}  // namespace tesmarak
