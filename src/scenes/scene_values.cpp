/*
 * Computes the numbers a scene's frames are drawn from, without drawing anything. A scene calls
 * its enter function once for a fresh state record, then its advance function once a frame. swing,
 * wave_angle and pulse_angle come in by reference and outlive the records, so a scene can go on
 * from where another left them. The same cue byte can arrive on many frames running; the toggles
 * and last_cue turn it into a single event.
 */
#include "scenes/scene_values.h"

#include <cmath>

#include "common/exact.h"
#include "content/content.h"
#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

// ---- Title scene ----

TitleState enter_title() {
    TitleState state{};
    state.title_time = 280.0f;
    state.turn_angle = TITLE_TURN_START;
    state.eye_advance = 0;
    state.fade = 255;
    return state;
}

void advance_title(TitleState& state, float& swing, uint8_t last_sync) {
    state.title_time += 1.0f;
    const double time = static_cast<double>(state.title_time);
    swing = static_cast<float>(110.0 + 0.1 * std::cos(deg(time * 2.0)));
    state.turn_angle += 0.03f;
    state.bank_angle = static_cast<float>(110.0 + 0.1 * std::sin(deg(time - 180.0)));

    // Both fades move on every frame the cue is held: 255 reaches 0 in 51 frames, while 0 climbs
    // to 250 in 25, then to 260, clamped to 255.
    if (last_sync == TITLE_FADE_IN_CUE && state.fade > 0) state.fade -= 5;
    if (state.fade < 0) state.fade = 0;
    if (last_sync == TITLE_FADE_OUT_CUE && state.fade < 255) state.fade += 10;
    if (state.fade > 255) state.fade = 255;

    state.eye_advance += 60;
    state.plane_distance = round_to_int(350.0 + 200.0 * std::sin(deg(time * 2.0)));
}

// ---- Credits scene ----

CreditsState enter_credits(float& wave_angle) {
    wave_angle = CREDIT_WAVE_START;
    CreditsState state{};
    state.credit_toggle = 0;
    state.grid_scroll = 30;
    state.wobble_angle = -180;
    return state;
}

void advance_credits(CreditsState& state, float& swing, float& wave_angle, uint8_t last_sync) {
    state.wobble_angle += 3;
    const bool credit_cue = last_sync == 2 || last_sync == 3 || last_sync == 4;
    // This step comes before the restarts below, so a restart frame uses exactly 285 degrees.
    // Without a cue the angle and the blur strength stand still.
    if (credit_cue) wave_angle += 3.0f;
    // Cues 3 and 4 alternate: each restarts the blur cycle only when it follows the other.
    if (last_sync == 3 && state.credit_toggle == 0) {
        state.credit_toggle = 1;
        wave_angle = CREDIT_WAVE_START;
    }
    if (last_sync == 4 && state.credit_toggle == 1) {
        state.credit_toggle = 0;
        wave_angle = CREDIT_WAVE_START;
    }
    state.credit = credit_cue ? last_sync : uint8_t{0};
    swing += 0.01f;
    state.grid_scale =
        static_cast<float>(2.0 + 0.027 * std::sin(deg(static_cast<double>(state.wobble_angle))));
    // This cycle uses 3.14159 for pi.
    const double wave = static_cast<double>(wave_angle) * static_cast<double>(INV_180_F) * 3.14159;
    // At 285 degrees this is 128 - 123.6, rounded to 4; 55 steps of 3 later, 450 degrees gives the
    // peak of 256, too large for eight bits.
    state.blur_strength = static_cast<int16_t>(round_to_int(128.0 + 128.0 * std::sin(wave)));
}

const CreditTexts* credit_texts(uint8_t cue) {
    static constexpr CreditTexts texts[] = {
        {"falkoren*", "code*", 230, 215},
        {"gravelo*", "code*", 230, 215},
        {"zufrel*", "music*", 220, 215},
    };
    // Must precede the lookup, since cue - 2 is the index: cue 0 would read entry -2.
    if (cue < 2 || cue > 4) return nullptr;
    return &texts[cue - 2];
}

// ---- Particle and closing scenes ----

SphereOrbit enter_sphere_orbit() { return SphereOrbit{0, 0.0f}; }

void advance_sphere_orbit(SphereOrbit& state, float& angle) {
    state.circle_step = static_cast<uint8_t>(state.circle_step + 1);
    angle += 3.0f;
    state.spin_angle -= SPIN_STEP;
}

int32_t circle_eye_x(uint8_t circle_step) { return cosine_table.values[circle_step] * EYE_CIRCLE_SCALE; }
int32_t circle_eye_y(uint8_t circle_step) { return sine_table.values[circle_step] * EYE_CIRCLE_SCALE; }

// ---- Quadrant scene ----

QuadrantState enter_quadrant() { return QuadrantState{}; }

void advance_quadrant(QuadrantState& state, float& wave_angle, uint8_t last_sync) {
    // A cue flashes only when it differs from the cue handled last; other values leave last_cue.
    for (int32_t cue = 1; cue <= 4; ++cue) {
        // A held cue flashes once, and the same cue returning after 0 does not flash again until
        // another of 1 to 5 has been handled.
        if (last_sync == cue && state.last_cue != cue) {
            state.flash[cue - 1] = FLASH_PEAK;
            state.last_cue = cue;
        }
    }
    if (last_sync == FLASH_ALL_CUE && state.last_cue != FLASH_ALL_CUE) {
        for (int32_t& flash : state.flash) flash = FLASH_PEAK;
        state.last_cue = FLASH_ALL_CUE;
    }
    // The decay also runs on the cue's own frame, so a flash first shows at 170 and reaches 10 on
    // its 17th frame. A quadrant not yet flashed stays at 0.
    for (int32_t& flash : state.flash) {
        if (flash > FLASH_FLOOR) flash -= FLASH_STEP;
    }
    wave_angle += 4.0f;
    state.scroll = round_to_int(wave_angle);
    state.negated_scroll = round_to_int(-wave_angle);
}

// ---- Greetings scene ----

GreetingsState enter_greetings(float& pulse_angle) {
    pulse_angle = PULSE_START;
    return GreetingsState{};
}

void advance_greetings(GreetingsState& state, float& pulse_angle, uint8_t last_sync) {
    // Only alternating cues count, so the toggle is 1 exactly when the count is odd: cues 8, 8, 9,
    // 8 give counts 1, 1, 2, 3.
    if (last_sync == GREETING_ON_CUE && state.greeting_toggle == 0) {
        state.greeting_toggle = 1;
        ++state.greeting_count;
    }
    if (last_sync == GREETING_OFF_CUE && state.greeting_toggle == 1) {
        state.greeting_toggle = 0;
        ++state.greeting_count;
    }
    pulse_angle += 3.0f;
    // 0.1 and 1/180 as single-precision constants, 3.141592 for pi; the tilt rocks about 90 rad.
    const double rock = static_cast<double>(pulse_angle) * static_cast<double>(0.1f) *
                        static_cast<double>(INV_180_F) * 3.141592;
    // The sine's argument grows by 0.3 degrees a frame, so one full rock takes 1,200 frames.
    state.tilt_angle = static_cast<float>(90.0 + std::sin(rock));
    state.spin_angle -= SPIN_STEP;
}

void advance_greetings_eye(GreetingsState& state) {
    state.circle_step = static_cast<uint8_t>(state.circle_step + 1);
    state.circle_x = circle_eye_x(state.circle_step);
    state.circle_y = circle_eye_y(state.circle_step);
}

const char* greeting_text(int32_t greeting_count) {
    static constexpr const char* texts[] = {"vinteka*", "halbrest*", "parul*", "stemvoli*",
                                            "wirno*",   "fendor*",   "juvo*"};
    // Odd counts 1 to 13 select entries 0 to 6, for example 5 gives 2; the limit 13 must follow
    // the table's length.
    if (greeting_count < 1 || greeting_count > 13 || greeting_count % 2 == 0) return nullptr;
    return texts[(greeting_count - 1) / 2];
}

// ---- Object scene ----

float orbit_angle_x = 0.0f;
float orbit_angle_y = 0.0f;
float orbit_angle_z = 0.0f;

void advance_orbit_angles() {
    orbit_angle_x += ORBIT_STEP_X;
    orbit_angle_y += ORBIT_STEP_Y;
    orbit_angle_z += ORBIT_STEP_Z;
}

// ---- Static state ----

void reset_scene_state() {
    // The state records are rebuilt on scene entry, so only these three need putting back here.
    orbit_angle_x = 0.0f;
    orbit_angle_y = 0.0f;
    orbit_angle_z = 0.0f;
}

}  // namespace tesmarak
