// The frame step of every scene: overlays through a palette, the half-and-half blend, the wait
// for the vertical retrace, the copy to the display, and the end-of-frame test.
#include "driver/frame.h"

#include <algorithm>
#include <cstring>

#include "driver/observer.h"
#include "parallel/parallel.h"
#include "pc/pc.h"
#include "player/music.h"

namespace tesmarak {

namespace {

// The palette packed once per call, so each pixel is one lookup.
struct PackedPalette {
    uint16_t pixels[256];
};
PackedPalette pack(const Palette& palette) {
    PackedPalette p;
    for (int i = 0; i < 256; ++i) {
        const Rgb& c = palette.entries[i];
        p.pixels[i] = rgb565(c.r, c.g, c.b);
    }
    return p;
}

}  // namespace

void composite_overlay(const Overlay8& overlay, const Palette& palette, Frame16& frame, int darken) {
    const PackedPalette packed = pack(palette);
    // Overlays are mostly transparent: eight zero bytes are passed over with one test. Every
    // pixel on its own, so bands of rows go to the render threads.
    constexpr int WORD = sizeof(uint64_t);
    static_assert(SCREEN_WIDTH % WORD == 0);
    for_each_band(SCREEN_HEIGHT, 30, [&](int first, int end) {
        for (int i = first * SCREEN_WIDTH; i < end * SCREEN_WIDTH; i += WORD) {
            uint64_t word;
            std::memcpy(&word, overlay.pixels + i, WORD);
            if (word == 0) continue;
            for (int k = i; k < i + WORD; ++k) {
                const int v = overlay.pixels[k];
                if (v == 0) continue;
                // Values at or below darken become entry 0 and still cover the frame.
                frame.pixels[k] = packed.pixels[std::clamp(v - darken, 0, 255)];
            }
        }
    });
}

void composite_rows(const Overlay8& overlay, const Palette& palette, Frame16& frame, int first_row, int row_count) {
    const PackedPalette packed = pack(palette);
    const int begin = std::clamp(first_row, 0, SCREEN_HEIGHT);
    const int end = std::clamp(first_row + row_count, begin, SCREEN_HEIGHT);
    // Bars are mostly index 0: eight zero bytes become eight pixels of entry 0 with one test.
    constexpr int WORD = sizeof(uint64_t);
    static_assert(SCREEN_WIDTH % WORD == 0);
    const uint16_t blank = packed.pixels[0];
    for (int i = begin * SCREEN_WIDTH; i < end * SCREEN_WIDTH; i += WORD) {
        uint64_t word;
        std::memcpy(&word, overlay.pixels + i, WORD);
        uint16_t* out = frame.pixels + i;
        if (word == 0) {
            for (int k = 0; k < WORD; ++k) out[k] = blank;
        } else {
            for (int k = 0; k < WORD; ++k) out[k] = packed.pixels[overlay.pixels[i + k]];
        }
    }
}

void blend_half(const Frame16& a, const Frame16& b, Frame16& out) {
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        out.pixels[i] = static_cast<uint16_t>(((a.pixels[i] >> 1) & BLEND_MASK) + ((b.pixels[i] >> 1) & BLEND_MASK));
    }
}

void blend_feedback(const Frame16& a, Frame16& history, Frame16& out) {
    for_each_band(SCREEN_HEIGHT, 30, [&](int first, int end) {
        for (int i = first * SCREEN_WIDTH; i < end * SCREEN_WIDTH; ++i) {
            const auto p =
                static_cast<uint16_t>(((a.pixels[i] >> 1) & BLEND_MASK) + ((history.pixels[i] >> 1) & BLEND_MASK));
            out.pixels[i] = p;
            history.pixels[i] = p;
        }
    });
}

void wait_retrace() {
    while (port_in(VGA_STATUS_PORT) & VGA_RETRACE_BIT) {
    }
    while (!(port_in(VGA_STATUS_PORT) & VGA_RETRACE_BIT)) {
    }
}

void present_frame(const Frame16& frame, const VideoMode& mode) {
    // One block: the mode's rows are 640 bytes, so the frame's rows follow each other unbroken.
    std::memcpy(mode.frame_buffer, frame.pixels, sizeof frame.pixels);
    show_frame();
}

void show_frame() {
    display_frame_done();
    report_frame_shown();
}

bool esc_pressed() { return port_in(KEYBOARD_DATA_PORT) == SCAN_ESC; }

void read_sync(DemoContext& context) {
    context.last_sync = music_sync();
    report_sync_read(context.last_sync);
}

FrameOutcome end_frame(DemoContext& context, uint8_t end_value) {
    read_sync(context);
    if (esc_pressed()) return FrameOutcome::QUIT;
    if (context.last_sync == end_value) return FrameOutcome::SCENE_END;
    return FrameOutcome::CONTINUE;
}

}  // namespace tesmarak
