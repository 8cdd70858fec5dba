// The frame step: colour packing, overlays, the blend, the retrace wait, the copy to the display
// and the end-of-frame decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/frame.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "support/scripted_music.h"
#include "video/vbe.h"

namespace tesmarak {
namespace {

Palette gray_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) p.entries[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    return p;
}

static_assert(rgb565(128, 128, 128) == 0x8410);
static_assert(rgb565(255, 255, 255) == 0xFFFF);
static_assert(rgb565(0xF8, 0, 0) == 0xF800 && rgb565(0, 0xFC, 0) == 0x07E0 && rgb565(0, 0, 0xF8) == 0x001F);
static_assert(rgb565(7, 3, 7) == 0);  // the dropped low bits of each channel

TEST(Frame, CompositeOverlayDarkensAndKeepsZeroTransparent) {
    const Palette gray = gray_palette();
    auto overlay = std::make_unique<Overlay8>();
    auto frame = std::make_unique<Frame16>();
    struct Case {
        uint8_t value;
        int darken;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 0, 0x1234},      // transparent
        {0, 255, 0x1234},    // transparent whatever the darkening
        {255, 0, 0xFFFF},
        {128, 0, 0x8410},
        {255, 255, 0x0000},  // covers the frame with black
        {100, 100, 0x0000},  // equal to darken: entry 0, still covering
        {99, 100, 0x0000},   // below it: raised to 0
        {228, 100, 0x8410},
    };
    for (const Case& c : cases) {
        overlay->pixels[SCREEN_PIXELS - 1] = c.value;  // the last pixel, so a short loop shows
        frame->pixels[SCREEN_PIXELS - 1] = 0x1234;
        composite_overlay(*overlay, gray, *frame, c.darken);
        EXPECT_EQ(frame->pixels[SCREEN_PIXELS - 1], c.expected) << int(c.value) << " darken " << c.darken;
    }
}

// Sparse overlay pixels at every position within an 8-byte word, among long transparent runs:
// each pixel is covered exactly where its overlay value is not 0.
TEST(Frame, CompositeOverlayCoversExactlyTheNonZeroPixels) {
    const Palette gray = gray_palette();
    auto overlay = std::make_unique<Overlay8>();
    auto frame = std::make_unique<Frame16>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        overlay->pixels[i] = uint8_t(i % 13 == 0 || (i > 40000 && i < 40100) ? 1 + i % 251 : 0);
        frame->pixels[i] = uint16_t(0x1000 + i % 4096);
    }
    composite_overlay(*overlay, gray, *frame, 30);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const int v = overlay->pixels[i];
        const uint16_t expected = v == 0 ? uint16_t(0x1000 + i % 4096) : rgb565(uint8_t(std::max(v - 30, 0)),
                                                                                 uint8_t(std::max(v - 30, 0)),
                                                                                 uint8_t(std::max(v - 30, 0)));
        ASSERT_EQ(frame->pixels[i], expected) << i;
    }
}

TEST(Frame, CompositeRowsCopiesWholeRowsOnly) {
    const Palette gray = gray_palette();
    auto overlay = std::make_unique<Overlay8>();
    auto frame = std::make_unique<Frame16>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        overlay->pixels[i] = uint8_t(i % 320 == 5 ? 255 : 0);
        frame->pixels[i] = 0x1234;
    }
    composite_rows(*overlay, gray, *frame, 212, 28);
    for (int y : {0, 211, 212, 239}) {
        const bool copied = y >= 212;
        EXPECT_EQ(frame->pixels[y * 320 + 4], copied ? 0x0000 : 0x1234) << y;  // index 0 gives black
        EXPECT_EQ(frame->pixels[y * 320 + 5], copied ? 0xFFFF : 0x1234) << y;
    }
}

// Every pixel of the rows takes its palette entry, entry 0 too (a colour here, so a run of zero
// bytes must still be looked up, not left or made black), with lone values between the zeros.
TEST(Frame, CompositeRowsLooksUpEveryPixelOfTheRows) {
    Palette palette{};
    for (int i = 0; i < 256; ++i) palette.entries[i] = Rgb{uint8_t(255 - i), uint8_t(i * 7), uint8_t(100)};
    auto overlay = std::make_unique<Overlay8>();
    auto frame = std::make_unique<Frame16>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        overlay->pixels[i] = uint8_t(i % 37 == 0 ? 1 + i % 255 : 0);
        frame->pixels[i] = 0x1234;
    }
    composite_rows(*overlay, palette, *frame, 3, 25);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const Rgb& c = palette.entries[overlay->pixels[i]];
        const bool in_rows = i >= 3 * 320 && i < 28 * 320;
        ASSERT_EQ(frame->pixels[i], in_rows ? rgb565(c.r, c.g, c.b) : 0x1234) << i;
    }
}

TEST(Frame, BlendHalvesEachChannelWithoutCarry) {
    auto a = std::make_unique<Frame16>();
    auto b = std::make_unique<Frame16>();
    auto out = std::make_unique<Frame16>();
    struct Case {
        uint16_t a, b, expected;
    };
    const Case cases[] = {
        {0xFFFF, 0x0000, 0x7BEF},
        {0xFFFF, 0xFFFF, 0xF7DE},
        {0x0821, 0x0821, 0x0000},  // the low bit of every channel is dropped
        {0xF800, 0x07FF, 0x7BEF},  // red from one, green and blue from the other
    };
    for (const Case& c : cases) {
        a->pixels[SCREEN_PIXELS - 1] = c.a;
        b->pixels[SCREEN_PIXELS - 1] = c.b;
        blend_half(*a, *b, *out);
        EXPECT_EQ(out->pixels[SCREEN_PIXELS - 1], c.expected) << std::hex << c.a << " " << c.b;
    }
    // As a feedback trail a still white pixel settles at 0xEFBD, not white.
    a->pixels[0] = 0xFFFF;
    b->pixels[0] = 0;
    for (int i = 0; i < 16; ++i) {
        blend_half(*a, *b, *out);
        b->pixels[0] = out->pixels[0];
    }
    EXPECT_EQ(out->pixels[0], 0xEFBD);
}

// The feedback step in one pass: the blend of the frame and the history, written to both the
// output and the history.
TEST(Frame, BlendFeedbackWritesTheBlendTwice) {
    auto a = std::make_unique<Frame16>();
    auto history = std::make_unique<Frame16>();
    auto out = std::make_unique<Frame16>();
    auto expected = std::make_unique<Frame16>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        a->pixels[i] = uint16_t(i * 40503u);
        history->pixels[i] = uint16_t(i * 2654435761u >> 16);
    }
    blend_half(*a, *history, *expected);
    blend_feedback(*a, *history, *out);
    EXPECT_EQ(0, std::memcmp(out->pixels, expected->pixels, sizeof out->pixels));
    EXPECT_EQ(0, std::memcmp(history->pixels, expected->pixels, sizeof out->pixels));
}

// The one-pass blend steps against the steps they stand for: blend_half, the copy into the
// history and composite_overlay into the history or into the frame shown. The overlay's pixels
// are scattered so that eight-pixel groups are wholly clear, wholly covered and partly covered.
TEST(Frame, OnePassBlendStepsMatchTheStepsTheyJoin) {
    const Palette gray = gray_palette();
    auto a = std::make_unique<Frame16>();
    auto start = std::make_unique<Frame16>();
    auto overlay = std::make_unique<Overlay8>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        a->pixels[i] = uint16_t(i * 40503u);
        start->pixels[i] = uint16_t(i * 2654435761u >> 16);
        overlay->pixels[i] = uint8_t(i % 29 == 0 || (i >= 50000 && i < 50024) ? 1 + i % 255 : 0);
    }
    auto blended = std::make_unique<Frame16>();
    blend_half(*a, *start, *blended);

    for (int darken : {0, 100}) {
        auto expected = std::make_unique<Frame16>(*blended);
        composite_overlay(*overlay, gray, *expected, darken);
        auto history = std::make_unique<Frame16>(*start);
        blend_feedback_overlaid(*a, *history, *overlay, gray, darken);
        ASSERT_EQ(0, std::memcmp(history->pixels, expected->pixels, sizeof expected->pixels)) << darken;
    }

    machine_reset(MachineConfig{});
    vbe_reset_state();
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    for (const Overlay8* laid : {static_cast<const Overlay8*>(nullptr), static_cast<const Overlay8*>(overlay.get())}) {
        auto expected = std::make_unique<Frame16>(*blended);
        if (laid != nullptr) composite_overlay(*laid, gray, *expected, 0);
        auto history = std::make_unique<Frame16>(*start);
        const int shown_before = machine_frames_done();
        blend_feedback_presented(*a, *history, laid, gray, *mode);
        EXPECT_EQ(machine_frames_done(), shown_before + 1);
        EXPECT_EQ(0, std::memcmp(machine_shown_picture().pixels, expected->pixels, sizeof expected->pixels));
        EXPECT_EQ(0, std::memcmp(history->pixels, blended->pixels, sizeof blended->pixels));  // never the overlay
    }
    // The history with its overlay copied to display memory, shown only by show_frame.
    auto expected = std::make_unique<Frame16>(*blended);
    composite_overlay(*overlay, gray, *expected, 0);
    auto history = std::make_unique<Frame16>(*start);
    const int shown_before = machine_frames_done();
    blend_feedback_overlaid(*a, *history, *overlay, gray, 0, mode);
    EXPECT_EQ(machine_frames_done(), shown_before);
    show_frame();
    EXPECT_EQ(0, std::memcmp(machine_shown_picture().pixels, expected->pixels, sizeof expected->pixels));
    EXPECT_EQ(0, std::memcmp(history->pixels, expected->pixels, sizeof expected->pixels));
    vbe_restore(mode);
}

// The time wait_retrace returns at, from each start time: always the start of a later refresh.
TEST(Frame, RetraceWaitEndsAtTheNextRetrace) {
    struct Case {
        int64_t start;
        int64_t end;
    };
    const Case cases[] = {
        {0, 800},          // at the very start of a retrace
        {10, 800},         // inside it
        {799, 800},        // just before the next
        {800 + 400, 1600},
    };
    for (const Case& c : cases) {
        machine_reset(MachineConfig{});
        clock_wait_until(c.start);
        wait_retrace();
        EXPECT_EQ(clock_now(), c.end) << c.start;
    }
    // Two waits in a row wait a whole refresh each.
    machine_reset(MachineConfig{});
    wait_retrace();
    wait_retrace();
    EXPECT_EQ(clock_now(), 1600);
}

TEST(Frame, PresentedFrameIsShown) {
    machine_reset(MachineConfig{});
    vbe_reset_state();
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    auto frame = std::make_unique<Frame16>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) frame->pixels[i] = uint16_t(i * 7 + i / 320);
    present_frame(*frame, *mode);
    EXPECT_EQ(machine_frames_done(), 1);
    EXPECT_EQ(std::memcmp(machine_shown_picture().pixels, frame->pixels, sizeof frame->pixels), 0);
    vbe_restore(mode);
}

TEST(Frame, EndFrameReadsSyncThenEscThenEndValue) {
    struct Case {
        uint8_t sync;
        bool esc;
        FrameOutcome expected;
    };
    const Case cases[] = {
        {3, false, FrameOutcome::CONTINUE},
        {9, false, FrameOutcome::SCENE_END},
        {9, true, FrameOutcome::QUIT},  // Esc wins over the end value
        {3, true, FrameOutcome::QUIT},
    };
    for (const Case& c : cases) {
        machine_reset(MachineConfig{});
        testing::script_music([&](int) { return c.sync; });
        if (c.esc) machine_key(SCAN_ESC);
        DemoContext context{};
        EXPECT_EQ(end_frame(context, 9), c.expected) << int(c.sync) << (c.esc ? " with Esc" : "");
        EXPECT_EQ(context.last_sync, c.sync);  // stored even when Esc ends the frame
        EXPECT_EQ(testing::music_calls().sync, 1);
    }
    // Esc going up is not Esc.
    machine_reset(MachineConfig{});
    testing::script_music([](int) { return uint8_t{0}; });
    machine_key(SCAN_ESC | SCAN_RELEASE);
    DemoContext context{};
    EXPECT_EQ(end_frame(context, 9), FrameOutcome::CONTINUE);
}

}  // namespace
}  // namespace tesmarak
