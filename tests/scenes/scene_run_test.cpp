// Whole scenes driven headless by a scripted sync byte: how they end, what they hand on to the
// next scene, and what their frames show at the moments that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver/frame.h"
#include "overlays/fixtures.h"
#include "scenes/scene_values.h"
#include "support/scene_table.h"
#include "support/scripted_music.h"
#include "scene_fixture.h"

namespace tesmarak {
namespace {

using testing::SceneBuffers;
using testing::make_scene_buffers;
using testing::script_music;
using testing::music_calls;

using SceneFunction = FrameOutcome (*)(DemoContext&);

class SceneRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { buffers = make_scene_buffers().release(); }
    static void TearDownTestSuite() {
        delete buffers;
        buffers = nullptr;
    }
    void SetUp() override {
        reset_scene_state();
        reset_object3d_state();  // the depth buffer back to its zeros, as before the first object frame
        load_object(object_table(), &buffers->context.object_texture);
        mix_texture(*ctx().plasma_a, *ctx().plasma_b, ctx().palette_a, ctx().palette_b, mixed_texture);
        std::memset(buffers->text.pixels, 0, sizeof buffers->text.pixels);
    }
    static DemoContext& ctx() { return buffers->context; }
    static SceneBuffers* buffers;
};
SceneBuffers* SceneRun::buffers = nullptr;

// Every value below `count` frames is a value other than the end value, cycling through the
// cues and end values of the other scenes; the frame `count` - 1 reads the end value.
std::function<uint8_t(int)> ends_after(int count, uint8_t end_value) {
    return [count, end_value](int n) -> uint8_t {
        if (n >= count - 1) return end_value;
        uint8_t v = static_cast<uint8_t>(n % 10);
        return v == end_value ? uint8_t{0} : v;
    };
}

// Every scene of the program's table, which the driver plays in turn, against the tests' own end
// values.
TEST_F(SceneRun, EachSceneRunsUntilItReadsItsEndValue) {
    for (const Scene& scene : SCENE_TABLE) {
        EXPECT_EQ(scene.end_value, testing::scene_end_value(scene.number)) << scene.name;
        for (int frames : {1, 13}) {
            SCOPED_TRACE(std::string(scene.name) + ", frames " + std::to_string(frames));
            const uint8_t end_value = testing::scene_end_value(scene.number);
            ctx().last_sync = testing::scene_entry_value(scene.number);
            script_music(ends_after(frames, end_value));
            EXPECT_EQ(scene.run(ctx()), FrameOutcome::SCENE_END);
            EXPECT_EQ(music_calls().sync, frames);
            EXPECT_EQ(ctx().last_sync, end_value);
        }
    }
}

TEST_F(SceneRun, ScenesCarryTheirSpanningValues) {
    constexpr int N = 20;
    auto repeat_sum = [](float start, float step, int times) {
        for (int i = 0; i < times; ++i) start += step;
        return start;
    };
    // The title recomputes swing every frame from its own time.
    {
        ctx().last_sync = 0;
        ctx().swing = -1.0f;
        script_music(ends_after(N, TITLE_END_SYNC));
        run_title_scene(ctx());
        TitleState state = enter_title();
        float swing = 0.0f;
        for (int i = 0; i < N; ++i) advance_title(state, swing, 0);
        EXPECT_EQ(ctx().swing, swing);
    }
    // The credits move swing on from the title's value and start wave_angle at 285; no credit
    // cue leaves wave_angle there.
    {
        ctx().last_sync = testing::scene_entry_value(2);
        ctx().swing = 109.95f;
        ctx().wave_angle = -7.0f;
        script_music([](int n) { return n < N - 1 ? testing::scene_entry_value(2) : testing::scene_end_value(2); });
        run_credits_scene(ctx());
        EXPECT_EQ(ctx().swing, repeat_sum(109.95f, 0.01f, N));
        EXPECT_EQ(ctx().wave_angle, 285.0f);
    }
    struct AngleCase {
        const char* name;
        SceneFunction run;
        int scene;
        float DemoContext::*angle;
        float start;
        float expected;
    };
    const AngleCase cases[] = {
        {"particle: wave_angle + 3", run_particle_scene, 3, &DemoContext::wave_angle, 645.0f, 645.0f + 3 * N},
        {"quadrant: wave_angle + 4", run_quadrant_scene, 4, &DemoContext::wave_angle, 705.0f, 705.0f + 4 * N},
        {"greetings: pulse_angle from 270, + 3", run_greetings_scene, 5, &DemoContext::pulse_angle, -5.0f,
         270.0f + 3 * N},
        {"closing: pulse_angle + 3", run_closing_scene, 7, &DemoContext::pulse_angle, 993.0f, 993.0f + 3 * N},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ctx().*c.angle = c.start;
        ctx().last_sync = 0;
        script_music(ends_after(N, testing::scene_end_value(c.scene)));
        c.run(ctx());
        EXPECT_EQ(ctx().*c.angle, c.expected);
    }
}

// Pixels where the title (or another text) lies, with their gray levels.
struct TextPixel {
    int index;
    uint8_t level;
};
std::vector<TextPixel> text_pixels(const Overlay8& overlay) {
    std::vector<TextPixel> out;
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        if (overlay.pixels[i] != 0) out.push_back({i, overlay.pixels[i]});
    }
    return out;
}
uint16_t gray(const DemoContext& c, uint8_t level) {
    const Rgb e = c.gray_palette.entries[level];
    return rgb565(e.r, e.g, e.b);
}

TEST_F(SceneRun, TitleIsASilhouetteUntilCueOneThenFullGray) {
    ctx().last_sync = 0;
    script_music([](int) { return TITLE_END_SYNC; });
    run_title_scene(ctx());
    const std::vector<TextPixel> title = text_pixels(*ctx().text_overlay);
    ASSERT_GT(title.size(), 500u);
    int plane_lit = 0;
    for (int i = 0; i < SCREEN_PIXELS; ++i) plane_lit += buffers->display[i] != 0;
    EXPECT_GT(plane_lit, SCREEN_PIXELS / 4);  // the plane fills the lower part of the view
    for (const TextPixel& p : title) ASSERT_EQ(buffers->display[p.index], 0) << p.index;

    // 51 frames of cue 1 bring the fade from 255 to 0: the title shows its own gray levels.
    std::memset(ctx().text_overlay->pixels, 0, sizeof ctx().text_overlay->pixels);
    ctx().last_sync = 0;
    script_music([](int n) { return n < 51 ? uint8_t{1} : TITLE_END_SYNC; });
    run_title_scene(ctx());
    EXPECT_EQ(music_calls().sync, 52);
    for (const TextPixel& p : title) ASSERT_EQ(buffers->display[p.index], gray(ctx(), p.level)) << p.index;
}

// The whole title is on the screen: each of its eight letters lies inside the overlay's writable
// columns (1 to 319) and the word is centred to within a pixel. The cells are walked
// with the pen of draw_text; the overlay the scene drew shows the same extent.
TEST_F(SceneRun, TitleShowsAllItsLettersCentred) {
    ASSERT_STREQ(TITLE_TEXT, "t e s m a r a k*");
    int pen = TITLE_TEXT_X, letters = 0, first = 9999, last = -1;
    for (const char* c = TITLE_TEXT; *c != '*'; ++c) {
        if (*c == ' ') {
            pen += 12;
            continue;
        }
        const test::Cell& cell = test::cell_of(*c);
        const int left = pen, right = pen + cell.right - cell.left;
        EXPECT_GE(left, 1) << *c;
        EXPECT_LE(right, SCREEN_WIDTH - 1) << *c;
        first = std::min(first, left);
        last = std::max(last, right);
        pen += cell.right - cell.left + 2;
        ++letters;
    }
    EXPECT_EQ(letters, 8);
    EXPECT_EQ(last - first + 1, 247);
    const int left_margin = first, right_margin = SCREEN_WIDTH - 1 - last;
    EXPECT_LE(std::abs(left_margin - right_margin), 1) << left_margin << " columns left, " << right_margin << " right";

    ctx().last_sync = 0;
    script_music([](int) { return TITLE_END_SYNC; });
    run_title_scene(ctx());
    int ink_first = 9999, ink_last = -1, ink_top = 9999, ink_bottom = -1;
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        if (ctx().text_overlay->pixels[i] == 0) continue;
        ink_first = std::min(ink_first, i % SCREEN_WIDTH), ink_last = std::max(ink_last, i % SCREEN_WIDTH);
        ink_top = std::min(ink_top, i / SCREEN_WIDTH), ink_bottom = std::max(ink_bottom, i / SCREEN_WIDTH);
    }
    EXPECT_EQ(ink_first, first);  // each letter fills its cell's width (glyph sheet tests)
    EXPECT_EQ(ink_last, last);    // the `k` is drawn to its last column
    EXPECT_GE(ink_top, TITLE_TEXT_Y);
    EXPECT_LE(ink_bottom, TITLE_TEXT_Y + 16);
}

// Counts the pixels of the two bars (rows 0-27 and 212-239) that are not black.
int lit_bar_pixels(const SceneBuffers& b) {
    int lit = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        if (y >= 28 && y < 212) continue;
        for (int x = 0; x < SCREEN_WIDTH; ++x) lit += testing::display_pixel(b, x, y) != 0;
    }
    return lit;
}

TEST_F(SceneRun, CreditBarsFollowTheBlurCycle) {
    struct Case {
        const char* name;
        int cue_frames;  // frames that read cue 2 before the end value
        bool bars_lit;
    };
    const Case cases[] = {
        {"no credit: plain black bars", 0, false},
        {"strength 256 after 55 frames: sharp text", 55, true},
        {"strength 0 after 115 frames: black although the text is drawn", 115, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx().last_sync = 9;
        const int cue_frames = c.cue_frames;
        script_music([cue_frames](int n) { return n < cue_frames ? uint8_t{2} : uint8_t{5}; });
        run_credits_scene(ctx());
        EXPECT_EQ(lit_bar_pixels(*buffers) > 0, c.bars_lit);
        EXPECT_EQ(text_pixels(*ctx().text_overlay).empty(), c.cue_frames == 0);
        int middle_lit = 0;
        for (int i = 28 * SCREEN_WIDTH; i < 212 * SCREEN_WIDTH; ++i) middle_lit += buffers->display[i] != 0;
        EXPECT_GT(middle_lit, 150 * SCREEN_WIDTH);  // the deformation fills everything between the bars
    }
}

TEST_F(SceneRun, ParticleSceneFirstFrameIsHalfTheRenderedOne) {
    // Junk in the trail buffers shows whether the entry step clears them.
    std::memset(ctx().history_frame->pixels, 0xA5, sizeof ctx().history_frame->pixels);
    std::memset(ctx().blend_frame->pixels, 0x5A, sizeof ctx().blend_frame->pixels);
    ctx().last_sync = 5;
    script_music([](int) { return PARTICLE_END_SYNC; });
    run_particle_scene(ctx());
    int lit = 0;
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const uint16_t rendered = ctx().work_frame->pixels[i];
        ASSERT_EQ(buffers->display[i], (rendered >> 1) & BLEND_MASK) << i;
        lit += rendered != 0;
    }
    EXPECT_GT(lit, SCREEN_PIXELS / 2);
}

TEST_F(SceneRun, QuadrantRow72RepeatsTheLeftHalfOfRow71) {
    ctx().last_sync = 1;
    script_music([](int) { return QUADRANT_END_SYNC; });
    run_quadrant_scene(ctx());
    int differs_right = 0;
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
        const uint16_t above = testing::display_pixel(*buffers, x, 71);
        const uint16_t row = testing::display_pixel(*buffers, x, 72);
        if (x < 160) {
            ASSERT_EQ(row, above) << x;
        } else {
            differs_right += row != above;
        }
    }
    EXPECT_GT(differs_right, 0);  // the right half is the mapper's own row 72
}

TEST_F(SceneRun, GreetingShowsAtOnceAndLeavesATrail) {
    Overlay8 first_greeting{};
    draw_text(glyph_sheet(), first_greeting, GREETING_X, GREETING_Y, "vinteka*");
    const std::vector<TextPixel> greeting = text_pixels(first_greeting);
    ASSERT_GT(greeting.size(), 100u);

    // The first frame sees the 8 that ended the quadrant scene: the first greeting, full gray.
    ctx().last_sync = 8;
    script_music([](int) { return GREETINGS_END_SYNC; });
    run_greetings_scene(ctx());
    EXPECT_EQ(std::memcmp(ctx().text_overlay->pixels, first_greeting.pixels, sizeof first_greeting.pixels), 0);
    for (const TextPixel& p : greeting) ASSERT_EQ(buffers->display[p.index], gray(ctx(), p.level)) << p.index;

    // A 9 takes it away on the next frame, where it still shows at half strength or more.
    ctx().last_sync = 8;
    script_music([](int n) { return n == 0 ? GREETING_OFF_CUE : GREETINGS_END_SYNC; });
    run_greetings_scene(ctx());
    EXPECT_TRUE(text_pixels(*ctx().text_overlay).empty());
    for (const TextPixel& p : greeting) {
        const uint16_t half = (gray(ctx(), p.level) >> 1) & BLEND_MASK;
        const uint16_t shown = buffers->display[p.index];
        ASSERT_GE(shown >> 11, half >> 11) << p.index;
        ASSERT_GE((shown >> 5) & 63, (half >> 5) & 63) << p.index;
        ASSERT_GE(shown & 31, half & 31) << p.index;
    }
}

TEST_F(SceneRun, ClosingWordShowsAtFullGrayFromTheFirstFrame) {
    // What the greetings left stays in the overlay beside the word.
    draw_text(glyph_sheet(), *ctx().text_overlay, GREETING_X, GREETING_Y, "juvo*");
    ctx().last_sync = 2;
    script_music([](int) { return CLOSING_END_SYNC; });
    run_closing_scene(ctx());
    Overlay8 expected{};
    draw_text(glyph_sheet(), expected, GREETING_X, GREETING_Y, "juvo*");
    draw_text(glyph_sheet(), expected, CLOSING_TEXT_X, CLOSING_TEXT_Y, CLOSING_TEXT);
    const std::vector<TextPixel> words = text_pixels(expected);
    ASSERT_GT(words.size(), 300u);
    EXPECT_EQ(std::memcmp(ctx().text_overlay->pixels, expected.pixels, sizeof expected.pixels), 0);
    for (const TextPixel& p : words) ASSERT_EQ(buffers->display[p.index], gray(ctx(), p.level)) << p.index;
}

TEST_F(SceneRun, ObjectSceneFirstFrameIsTheTunnelAlone) {
    std::fill(std::begin(buffers->display), std::end(buffers->display), uint16_t{0xFFFF});
    const Camera loaded = camera;
    ctx().last_sync = 1;
    script_music([](int) { return OBJECT_END_SYNC; });  // already 2: one frame is still shown
    EXPECT_EQ(run_object_scene(ctx()), FrameOutcome::SCENE_END);
    EXPECT_EQ(music_calls().sync, 1);

    auto tunnel = std::make_unique<Frame32>();
    render_tunnel_background(loaded.target_x, loaded.target_y, loaded.target_z, loaded.angle_x, loaded.angle_y,
                             loaded.angle_z, ctx().object_texture, *tunnel);
    auto expected = std::make_unique<uint16_t[]>(SCREEN_PIXELS);
    present_frame32(*tunnel, expected.get());
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const int i = y * SCREEN_WIDTH + x;
            if (y < 20 || y >= 220) {
                ASSERT_EQ(buffers->display[i], 0) << x << ", " << y;
            } else {
                ASSERT_EQ(buffers->display[i], expected[i]) << x << ", " << y;
            }
        }
    }
}

TEST_F(SceneRun, ObjectSceneExchangesRedAndBlue) {
    struct Case {
        const char* name;
        Rgb texel;
        uint16_t allowed;  // the only bits any pixel may show
        uint16_t full;     // an unshaded object pixel
    };
    const Case cases[] = {
        {"texel (255, 0, 0) shows blue", {255, 0, 0}, 0x001F, 0x001F},
        {"texel (0, 0, 255) shows red", {0, 0, 255}, 0xF800, 0xF800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int t = 0; t < 65536; ++t) {
            mixed_texture.bytes[3 * t] = c.texel.r;
            mixed_texture.bytes[3 * t + 1] = c.texel.g;
            mixed_texture.bytes[3 * t + 2] = c.texel.b;
        }
        ctx().last_sync = 1;
        script_music([](int n) { return n < 1 ? uint8_t{0} : OBJECT_END_SYNC; });  // two frames
        run_object_scene(ctx());
        int lit = 0, full = 0;
        for (int i = 20 * SCREEN_WIDTH; i < 220 * SCREEN_WIDTH; ++i) {
            const uint16_t p = buffers->display[i];
            ASSERT_EQ(p & ~c.allowed, 0) << i;
            lit += p != 0;
            full += p == c.full;
        }
        EXPECT_GT(lit, 100 * SCREEN_WIDTH);
        EXPECT_GT(full, 0);
    }
    mixed_texture = {};
}

TEST_F(SceneRun, ObjectSceneAdvancesTheOrbitOncePerFrame) {
    ctx().last_sync = 1;
    script_music(ends_after(100, OBJECT_END_SYNC));
    run_object_scene(ctx());
    EXPECT_EQ(music_calls().sync, 100);
    EXPECT_NEAR(orbit_angle_x, testing::ORBIT_AFTER_100_FRAMES.x, testing::ORBIT_TOLERANCE);
    EXPECT_NEAR(orbit_angle_y, testing::ORBIT_AFTER_100_FRAMES.y, testing::ORBIT_TOLERANCE);
    EXPECT_NEAR(orbit_angle_z, testing::ORBIT_AFTER_100_FRAMES.z, testing::ORBIT_TOLERANCE);
}

}  // namespace
}  // namespace tesmarak
