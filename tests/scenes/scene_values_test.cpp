// The scenes' per-frame values driven by scripted sync sequences, without pixels.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "content/content.h"
#include "scenes/scene_values.h"
#include "scenes/scenes.h"
#include "support/scene_table.h"

namespace tesmarak {
namespace {

// A sync sequence written as runs: {{1, 3}, {0, 2}} is 1, 1, 1, 0, 0.
std::vector<uint8_t> runs(std::initializer_list<std::pair<int, int>> parts) {
    std::vector<uint8_t> out;
    // Each pair holds the value first and its count second, the reverse of insert's argument
    // order. A count must not be negative, because the cast to size_t would turn it into a huge
    // length.
    for (auto [value, count] : parts) out.insert(out.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
    return out;
}

// ---- Title ----

TEST(TitleValues, FirstFrame) {
    TitleState state = enter_title();
    float swing = 0.0f;
    // The title computes swing afresh from its own time, so the 0 passed in leaves no trace in the
    // result. The credits, by contrast, add to the swing they receive.
    advance_title(state, swing, 0);
    // The float checks are exact, so reordering the arithmetic or changing its precision can fail
    // them by a single last bit.
    EXPECT_EQ(state.title_time, 281.0f);
    EXPECT_EQ(swing, 109.90728f);
    EXPECT_EQ(state.bank_angle, 110.09816f);
    EXPECT_EQ(state.plane_distance, 275);
    EXPECT_EQ(state.eye_advance, 60);
    EXPECT_EQ(state.turn_angle, TITLE_TURN_START + 0.03f);
    EXPECT_EQ(state.fade, 255);
}

TEST(TitleValues, FadeFollowsCues) {
    struct Case {
        const char* name;
        std::vector<uint8_t> syncs;
        // The fade after the last sync of the sequence; the frames before it are checked for range
        // only.
        int fade_after;
    };
    // The fade enters at 255, cue 1 takes 5 off per frame and cue 2 adds 10, while other values
    // hold it. For example, 20 frames of cue 1 give 255 - 100 = 155, and the 5s and 3s after them
    // change nothing. From 0, 25 frames of cue 2 reach 250 and the 26th stops at 255 instead of
    // 260.
    const Case cases[] = {
        {"silhouette before cue 1", runs({{0, 40}, {9, 1}}), 255},
        {"cue 1 lowers by 5", runs({{1, 3}}), 240},
        {"cue 1 reaches 0 after 51 frames", runs({{1, 51}}), 0},
        {"cue 1 held longer stays at 0", runs({{1, 80}}), 0},
        {"short cue 1 leaves it part-way", runs({{1, 7}, {0, 30}}), 220},
        {"short cue 1, then a non-cue value holds it", runs({{1, 20}, {5, 10}, {3, 4}}), 155},
        {"cue 2 raises by 10", runs({{1, 51}, {2, 3}}), 30},
        {"cue 2 clamps 250 + 10 to 255", runs({{1, 51}, {2, 26}}), 255},
        {"cue 2 held past full stays at 255", runs({{1, 51}, {2, 60}}), 255},
        {"cue 2 at 255 stays", runs({{2, 5}}), 255},
        {"cue 1 after a partial cue 2", runs({{1, 51}, {2, 4}, {1, 2}}), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.syncs.empty());
        TitleState state = enter_title();
        float swing = 0.0f;
        for (uint8_t sync : c.syncs) {
            advance_title(state, swing, sync);
            // Checked on each frame, because an overshoot past either end could be corrected by a
            // later cue and not show in the final value.
            ASSERT_GE(state.fade, 0);
            ASSERT_LE(state.fade, 255);
        }
        EXPECT_EQ(state.fade, c.fade_after);
    }
}

// ---- Credits ----

struct CreditsFrame {
    float wave_angle;
    // The strengths in the tables below match 128 * (1 + sin(wave_angle in degrees)), rounded to
    // nearest: 285 gives 4.36, so 4; 291 gives 8.50, just above the half, so 9; 450 gives 256 and
    // 630 gives 0.
    int blur_strength;
    // Decides whether a cue restarts the blur: cue 3 does so only while this is 0 and sets it to
    // 1, cue 4 only while it is 1 and sets it back to 0. A held cue therefore restarts the cycle
    // once.
    int credit_toggle;
    int credit;
};

// Plays the syncs from a fresh entry and records the values after each one, so index i is the
// state after syncs[i]. Swing has to be passed along but is not recorded, as the cues do not
// depend on its value here.
std::vector<CreditsFrame> run_credits(const std::vector<uint8_t>& syncs) {
    float swing = 110.0f, wave_angle = 0.0f;
    CreditsState state = enter_credits(wave_angle);
    std::vector<CreditsFrame> frames;
    for (uint8_t sync : syncs) {
        advance_credits(state, swing, wave_angle, sync);
        frames.push_back({wave_angle, state.blur_strength, state.credit_toggle, state.credit});
    }
    return frames;
}

TEST(CreditsValues, FirstFrame) {
    float swing = 109.90728f, wave_angle = 0.0f;
    // Entering writes 285 through the reference, whatever the caller held before.
    CreditsState state = enter_credits(wave_angle);
    EXPECT_EQ(wave_angle, 285.0f);
    advance_credits(state, swing, wave_angle, TITLE_END_SYNC);
    EXPECT_EQ(state.wobble_angle, -177);
    EXPECT_EQ(state.grid_scale, 1.9985869f);
    // One step on from the title's value: the credits continue swing rather than reset it.
    EXPECT_EQ(swing, 109.90728f + 0.01f);
    EXPECT_EQ(wave_angle, 285.0f);  // the held 9 shows no credit and does not move the cycle
    EXPECT_EQ(state.credit, 0);
    EXPECT_EQ(state.grid_scroll, 30);
}

TEST(CreditsValues, CuesSelectTextsAndRestartTheBlur) {
    struct Check {
        size_t frame;  // index into the sequence
        CreditsFrame expected;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> syncs;
        std::vector<Check> checks;
    };
    // A credit cue moves wave_angle on by 3 per frame, except on a restart frame, which shows 285
    // itself. In the second case ten frames of cue 2 reach 285 + 30 = 315, the first 3 drops back
    // to 285 and the next gives 288. A full turn takes 120 frames, so frame index 119 is at 645
    // and has the strength of 285 again.
    const Case cases[] = {
        {"cue 2 starts at strength 6",
         runs({{9, 3}, {2, 2}}),
         {{2, {285.0f, 4, 0, 0}}, {3, {288.0f, 6, 0, 2}}, {4, {291.0f, 9, 0, 2}}}},
        {"cue 3 restarts at 285 on its first frame",
         runs({{2, 10}, {3, 2}}),
         {{9, {315.0f, 37, 0, 2}}, {10, {285.0f, 4, 1, 3}}, {11, {288.0f, 6, 1, 3}}}},
        {"cue 4 after cue 3 restarts again",
         runs({{2, 5}, {3, 5}, {4, 2}}),
         {{9, {297.0f, 14, 1, 3}}, {10, {285.0f, 4, 0, 4}}, {11, {288.0f, 6, 0, 4}}}},
        {"cue 4 without cue 3 before it does not restart",
         runs({{2, 5}, {4, 2}}),
         {{4, {300.0f, 17, 0, 2}}, {5, {303.0f, 21, 0, 4}}, {6, {306.0f, 24, 0, 4}}}},
        {"a second cue 3 after a cue 4 restarts",
         runs({{3, 4}, {4, 4}, {3, 2}}),
         {{7, {294.0f, 11, 0, 4}}, {8, {285.0f, 4, 1, 3}}, {9, {288.0f, 6, 1, 3}}}},
        {"a value between cues holds the cycle and shows no text",
         runs({{2, 3}, {0, 4}, {2, 1}}),
         {{2, {294.0f, 11, 0, 2}}, {6, {294.0f, 11, 0, 0}}, {7, {297.0f, 14, 0, 2}}}},
        {"the cycle: sharp after 55 frames, black after 115, again at 120",
         runs({{2, 120}}),
         {{54, {450.0f, 256, 0, 2}}, {114, {630.0f, 0, 0, 2}}, {119, {645.0f, 4, 0, 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CreditsFrame> frames = run_credits(c.syncs);
        ASSERT_FALSE(c.checks.empty());
        for (const Check& check : c.checks) {
            SCOPED_TRACE("frame " + std::to_string(check.frame));
            // Guards the indexing below: a check beyond the end of its sequence fails here instead
            // of reading outside the vector.
            ASSERT_LT(check.frame, frames.size());
            const CreditsFrame& got = frames[check.frame];
            EXPECT_EQ(got.wave_angle, check.expected.wave_angle);
            EXPECT_EQ(got.blur_strength, check.expected.blur_strength);
            EXPECT_EQ(got.credit_toggle, check.expected.credit_toggle);
            EXPECT_EQ(got.credit, check.expected.credit);
        }
    }
}

TEST(CreditsValues, Texts) {
    struct Case {
        uint8_t cue;
        const char* top;
        const char* bottom;
        int bottom_x;
    };
    // The closing asterisk belongs to the string and is compared with it; it marks the end of a
    // text for drawing.
    const Case cases[] = {{2, "falkoren*", "code*", 230}, {3, "gravelo*", "code*", 230}, {4, "zufrel*", "music*", 220}};
    for (const Case& c : cases) {
        const CreditTexts* texts = credit_texts(c.cue);
        ASSERT_NE(texts, nullptr);
        EXPECT_STREQ(texts->top, c.top);
        EXPECT_STREQ(texts->bottom, c.bottom);
        EXPECT_EQ(texts->bottom_x, c.bottom_x);
        EXPECT_EQ(texts->bottom_y, 215);
    }
    for (int none : {0, 1, 5, 9, 255}) EXPECT_EQ(credit_texts(static_cast<uint8_t>(none)), nullptr) << none;
}

// ---- Particle and closing scenes ----

TEST(SphereOrbitValues, EyeCirclesOncePer256Frames) {
    // The eye positions checked below come from the sine tables, so these must be filled first.
    build_sine_tables();
    SphereOrbit state = enter_sphere_orbit();
    float angle = 100.0f;
    advance_sphere_orbit(state, angle);
    EXPECT_EQ(state.circle_step, 1);
    EXPECT_EQ(circle_eye_x(state.circle_step), 2048);
    // This pins the coarseness of the table: an unrounded 2048 * sin(360 / 256 degrees) would be
    // about 50.3.
    EXPECT_EQ(circle_eye_y(state.circle_step), 48);
    EXPECT_EQ(state.spin_angle, -0.013f);
    EXPECT_EQ(angle, 103.0f);
    // Starts at 1 because one advance has already run; the 255 here complete the 256 that bring
    // circle_step back to 0.
    for (int i = 1; i < 256; ++i) advance_sphere_orbit(state, angle);
    EXPECT_EQ(state.circle_step, 0);
    EXPECT_EQ(circle_eye_x(state.circle_step), 2048);
    EXPECT_EQ(circle_eye_y(state.circle_step), 0);
    // The angle is not wrapped at 360: 100 + 768 leaves 868.
    EXPECT_EQ(angle, 100.0f + 3.0f * 256);
}

// ---- Quadrant ----

TEST(QuadrantValues, CuesFlashQuadrants) {
    using Flashes = std::array<int32_t, 4>;
    struct Case {
        const char* name;
        std::vector<uint8_t> syncs;
        std::vector<Flashes> after_each;  // from the first frame on; later frames unchecked
    };
    // Cues 1 to 4 set quadrant cue - 1 to 170 and cue 5 sets all four; a lit quadrant that is not
    // set in that frame loses 10. A cue flashes only if it differs from the last cue, and values
    // outside 1 to 5 do not clear that memory, which is why 1, 0, 1 flashes once.
    const Case cases[] = {
        {"1, 2, 1 flashes 0, then 1, then 0 again",
         {1, 2, 1},
         {{170, 0, 0, 0}, {160, 170, 0, 0}, {170, 160, 0, 0}}},
        {"1, 0, 1 flashes 0 once", {1, 0, 1}, {{170, 0, 0, 0}, {160, 0, 0, 0}, {150, 0, 0, 0}}},
        {"a repeated cue does not flash again", {3, 3}, {{0, 0, 170, 0}, {0, 0, 160, 0}}},
        {"cue 5 right after cue 4 flashes all four, the fading one too",
         {4, 5, 5},
         {{0, 0, 0, 170}, {170, 170, 170, 170}, {160, 160, 160, 160}}},
        {"cue 5 then 4 then 5", {5, 4, 5}, {{170, 170, 170, 170}, {160, 160, 160, 170}, {170, 170, 170, 170}}},
        {"no cue leaves every quadrant at 0", {8, 0, 6, 7, 9}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.after_each.empty());
        QuadrantState state = enter_quadrant();
        float wave_angle = 0.0f;
        for (size_t i = 0; i < c.syncs.size(); ++i) {
            advance_quadrant(state, wave_angle, c.syncs[i]);
            if (i < c.after_each.size()) {
                // Copied into an array so that one comparison covers all four quadrants.
                const Flashes got{state.flash[0], state.flash[1], state.flash[2], state.flash[3]};
                EXPECT_EQ(got, c.after_each[i]) << "frame " << i;
            }
        }
    }
}

TEST(QuadrantValues, FlashSettlesAtTen) {
    QuadrantState state = enter_quadrant();
    float wave_angle = 0.0f;
    advance_quadrant(state, wave_angle, 2);
    EXPECT_EQ(state.flash[1], 170);
    // 170 - 16 * 10 = 10, the floor of the fade.
    for (int frame = 1; frame <= 16; ++frame) advance_quadrant(state, wave_angle, 0);
    EXPECT_EQ(state.flash[1], 10);  // 16 frames after the cue
    for (int frame = 0; frame < 50; ++frame) advance_quadrant(state, wave_angle, 0);
    EXPECT_EQ(state.flash[1], 10);
    // The floor holds for quadrants that have flashed; one that never did stays at 0 and is not
    // raised to 10.
    EXPECT_EQ(state.flash[0], 0);
}

TEST(QuadrantValues, ScrollFollowsWaveAngle) {
    QuadrantState state = enter_quadrant();
    float wave_angle = 1285.0f;
    advance_quadrant(state, wave_angle, 0);
    EXPECT_EQ(wave_angle, 1289.0f);
    // The scroll is taken after the angle has moved by 4, so the first frame already shows 1289
    // and not 1285.
    EXPECT_EQ(state.scroll, 1289);
    EXPECT_EQ(state.negated_scroll, -1289);
    advance_quadrant(state, wave_angle, 0);
    EXPECT_EQ(state.scroll, 1293);
}

// ---- Greetings ----

TEST(GreetingsValues, FirstFrame) {
    float pulse_angle = 0.0f;
    GreetingsState state = enter_greetings(pulse_angle);
    EXPECT_EQ(pulse_angle, 270.0f);
    advance_greetings(state, pulse_angle, QUADRANT_END_SYNC);
    // The 8 that ended the quadrant scene also counts as the first greeting cue, so a greeting is
    // up from the first frame.
    EXPECT_EQ(state.greeting_count, 1);
    EXPECT_STREQ(greeting_text(state.greeting_count), "vinteka*");
    EXPECT_EQ(pulse_angle, 273.0f);
    EXPECT_EQ(state.tilt_angle, 90.458649f);
    EXPECT_EQ(state.spin_angle, -0.013f);
}

TEST(GreetingsValues, EyeStartsAtTheCentreThenCircles) {
    build_sine_tables();
    float pulse_angle = 0.0f;
    GreetingsState state = enter_greetings(pulse_angle);
    advance_greetings(state, pulse_angle, 8);
    EXPECT_EQ(state.circle_x, 0);
    EXPECT_EQ(state.circle_y, 0);
    // The eye moves in a call of its own, between two frames. The first frame therefore sees it at
    // 0, 0, and the second at step 1 of the same circle the sphere orbit uses.
    advance_greetings_eye(state);
    advance_greetings(state, pulse_angle, 8);
    EXPECT_EQ(state.circle_x, 2048);
    EXPECT_EQ(state.circle_y, 48);
}

TEST(GreetingsValues, CounterCountsAlternatingCues) {
    struct Case {
        const char* name;
        std::vector<uint8_t> syncs;
        std::vector<int> counts;
    };
    // An 8 counts only while the counter is even and a 9 only while it is odd, so repeats and a
    // leading 9 add nothing. Odd counts thus mean a greeting is on, even ones that it is off.
    const Case cases[] = {
        {"8, 8, 9, 9, 8", {8, 8, 9, 9, 8}, {1, 1, 2, 2, 3}},
        {"9 while the toggle is 0 is ignored", {9, 9, 8, 9}, {0, 0, 1, 2}},
        {"other values in between change nothing", {8, 0, 8, 1, 9, 5, 9, 8}, {1, 1, 1, 1, 2, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float pulse_angle = 0.0f;
        GreetingsState state = enter_greetings(pulse_angle);
        std::vector<int> counts;
        for (uint8_t sync : c.syncs) {
            advance_greetings(state, pulse_angle, sync);
            counts.push_back(state.greeting_count);
        }
        EXPECT_EQ(counts, c.counts);
    }
}

TEST(GreetingsValues, EightPairsOfCuesEndAt16) {
    float pulse_angle = 0.0f;
    GreetingsState state = enter_greetings(pulse_angle);
    for (int pair = 0; pair < 8; ++pair) {
        // Each pass adds exactly 2, one for the first 8 and one for the first 9.
        for (int sync : {8, 8, 8, 0, 9, 9, 9, 0}) advance_greetings(state, pulse_angle, static_cast<uint8_t>(sync));
    }
    EXPECT_EQ(state.greeting_count, 16);
    EXPECT_EQ(greeting_text(state.greeting_count), nullptr);
}

TEST(GreetingsValues, TextsByCount) {
    // Greetings sit at the odd counts 1 to 13. Count 15, the eighth 8, has no text, and counts
    // outside the range give nullptr too.
    const std::pair<int, const char*> cases[] = {
        {0, nullptr},      {1, "vinteka*"},  {2, nullptr},   {3, "halbrest*"}, {5, "parul*"},
        {7, "stemvoli*"},  {9, "wirno*"},    {11, "fendor*"}, {12, nullptr},   {13, "juvo*"},
        {14, nullptr},     {15, nullptr},    {16, nullptr},   {17, nullptr},   {-1, nullptr},
    };
    for (auto [count, text] : cases) {
        SCOPED_TRACE(count);
        const char* got = greeting_text(count);
        if (text == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Stops the test before a null text reaches the string comparison.
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, text);
        }
    }
}

// ---- Object scene ----

TEST(ObjectValues, OrbitAnglesAfter100Frames) {
    // The orbit angles are globals that outlive a test, so they must be zeroed before the 100
    // steps are counted.
    reset_scene_state();
    for (int frame = 0; frame < 100; ++frame) advance_orbit_angles();
    // Compared with a tolerance, unlike the single-frame values above, since 100 float additions
    // gather rounding error. The full object scene is held to the same figures after 100 frames.
    EXPECT_NEAR(orbit_angle_x, testing::ORBIT_AFTER_100_FRAMES.x, testing::ORBIT_TOLERANCE);
    EXPECT_NEAR(orbit_angle_y, testing::ORBIT_AFTER_100_FRAMES.y, testing::ORBIT_TOLERANCE);
    EXPECT_NEAR(orbit_angle_z, testing::ORBIT_AFTER_100_FRAMES.z, testing::ORBIT_TOLERANCE);
    reset_scene_state();
    EXPECT_EQ(orbit_angle_x, 0.0f);
    EXPECT_EQ(orbit_angle_y, 0.0f);
    EXPECT_EQ(orbit_angle_z, 0.0f);
}

}  // namespace
}  // namespace tesmarak
