// The frame step of every scene: overlays through a palette, the half-and-half blend, the wait
// for the vertical retrace, the copy to the display, and the end-of-frame test.
#include "driver/frame.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// One band of pixels [begin, end) of the blend step in one pass: p = blend of a and history; where
// the overlay (if any) is not 0, q = its colour, elsewhere q = p. history receives q with
// overlay_into_history, p without; shown (if any) receives q.
void blend_pass(const Frame16& a, Frame16& history, uint16_t* shown, const Overlay8* overlay,
                const PackedPalette& packed, int darken, bool overlay_into_history, int begin, int end) {
    const auto overlaid = [&](int i, uint16_t p) {
        const int v = overlay->pixels[i];
        return v == 0 ? p : packed.pixels[std::clamp(v - darken, 0, 255)];
    };
    int i = begin;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi16(static_cast<short>(BLEND_MASK));
    for (; i + 8 <= end; i += 8) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.pixels + i));
        const __m128i ph = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history.pixels + i));
        const __m128i p = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(pa, 1), mask),
                                        _mm_and_si128(_mm_srli_epi16(ph, 1), mask));
        uint64_t covered = 0;
        if (overlay != nullptr) std::memcpy(&covered, overlay->pixels + i, sizeof covered);
        if (covered == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(history.pixels + i), p);
            if (shown != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(shown + i), p);
            continue;
        }
        alignas(16) uint16_t plain[8], with_overlay[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(plain), p);
        for (int k = 0; k < 8; ++k) with_overlay[k] = overlaid(i + k, plain[k]);
        std::memcpy(history.pixels + i, overlay_into_history ? with_overlay : plain, sizeof plain);
        if (shown != nullptr) std::memcpy(shown + i, with_overlay, sizeof with_overlay);
    }
#endif
    for (; i < end; ++i) {
        const auto p =
            static_cast<uint16_t>(((a.pixels[i] >> 1) & BLEND_MASK) + ((history.pixels[i] >> 1) & BLEND_MASK));
        const uint16_t q = overlay != nullptr ? overlaid(i, p) : p;
        history.pixels[i] = overlay_into_history ? q : p;
        if (shown != nullptr) shown[i] = q;
    }
}

void blend_bands(const Frame16& a, Frame16& history, uint16_t* shown, const Overlay8* overlay, const Palette& palette,
                 int darken, bool overlay_into_history) {
    const PackedPalette packed = pack(palette);
    for_each_band(SCREEN_HEIGHT, 30, [&](int first, int end) {
        blend_pass(a, history, shown, overlay, packed, darken, overlay_into_history, first * SCREEN_WIDTH,
                   end * SCREEN_WIDTH);
    });
}

}  // namespace

void blend_feedback_overlaid(const Frame16& a, Frame16& history, const Overlay8& overlay, const Palette& palette,
                             int darken, const VideoMode* mode) {
    blend_bands(a, history, mode != nullptr ? reinterpret_cast<uint16_t*>(mode->frame_buffer) : nullptr, &overlay,
                palette, darken, true);
}

void blend_feedback_presented(const Frame16& a, Frame16& history, const Overlay8* overlay, const Palette& palette,
                              const VideoMode& mode) {
    blend_bands(a, history, reinterpret_cast<uint16_t*>(mode.frame_buffer), overlay, palette, 0, false);
    show_frame();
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
