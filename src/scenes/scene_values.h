// The per-frame values of the scenes, apart from their rendering: each scene keeps a small
// state record, set up by its entry step and advanced once a frame from the sync byte the previous
// frame read (last_sync). The values and their steps are single precision where they are kept
// from frame to frame; angles in degrees go through deg() in double.
#pragma once

#include <cstdint>

namespace tesmarak {

inline constexpr float INV_180_F = 0.0055555557f;  // the single-precision 1/180
inline constexpr double PI_D = 3.141592653589793;

// Degrees to radians: x * float(1/180) * pi, in double, left to right.
inline double deg(double x) { return x * static_cast<double>(INV_180_F) * PI_D; }

// ---- Title scene ----
inline constexpr uint8_t TITLE_END_SYNC = 9;
inline constexpr uint8_t TITLE_FADE_IN_CUE = 1;   // fade falls by 5 a frame
inline constexpr uint8_t TITLE_FADE_OUT_CUE = 2;  // fade rises by 10 a frame
// One blank between the letters, the spacing of the closing word: 247 pixels wide, centred
// (36 columns to its left, 37 to its right). With two blanks, "t  e  s  m  a  r  a  k*" is 331
// pixels wide, wider than the screen: at x = 13 it lost its `k` past the right edge.
inline constexpr char TITLE_TEXT[] = "t e s m a r a k*";
inline constexpr int TITLE_TEXT_X = 36;
inline constexpr int TITLE_TEXT_Y = 80;
inline constexpr float TITLE_TURN_START = 0.0f;  // the view's initial turn about y, radians

struct TitleState {
    float title_time;
    float turn_angle;        // radians
    float bank_angle;        // radians
    int32_t plane_distance;  // along y
    int32_t eye_advance;     // forward travel of the eye
    int32_t fade;            // 0 (title at full gray) to 255 (black silhouette)
};
TitleState enter_title();
// One frame's values; also recomputes the scene-spanning swing.
void advance_title(TitleState& state, float& swing, uint8_t last_sync);

// ---- Credits scene ----
inline constexpr uint8_t CREDITS_END_SYNC = 5;
inline constexpr float CREDIT_WAVE_START = 285.0f;  // degrees; blur strength 4 there

struct CreditsState {
    int32_t wobble_angle;    // degrees
    int32_t credit_toggle;   // 0 or 1: which of cues 3 and 4 restarts the blur cycle next
    float grid_scale;
    int16_t blur_strength;   // 0 (bars black) to 256 (sharp text)
    int32_t grid_scroll;     // passed to the deformation, then +1 (done by the scene)
    uint8_t credit;          // the cue whose texts the frame shows: 2, 3, 4, or 0 for none
};
// Sets wave_angle to its start value.
CreditsState enter_credits(float& wave_angle);
// One frame's values, up to the blur strength; moves swing and wave_angle.
void advance_credits(CreditsState& state, float& swing, float& wave_angle, uint8_t last_sync);

struct CreditTexts {
    const char* top;  // drawn at (10, 3)
    const char* bottom;
    int bottom_x, bottom_y;
};
inline constexpr int CREDIT_TOP_X = 10;
inline constexpr int CREDIT_TOP_Y = 3;
// The texts of credit cue 2, 3 or 4; null for any other value.
const CreditTexts* credit_texts(uint8_t cue);

// ---- Particle and closing scenes: the eye on a circle inside the sphere, the view spinning ----
inline constexpr uint8_t PARTICLE_END_SYNC = 1;
inline constexpr uint8_t CLOSING_END_SYNC = 7;
inline constexpr float SPIN_STEP = 0.013f;  // radians a frame
inline constexpr int32_t SPHERE_RADIUS = 4000;
inline constexpr int32_t EYE_CIRCLE_SCALE = 8;  // table amplitude 256 x 8: a circle of radius 2,048

struct SphereOrbit {
    uint8_t circle_step;  // wraps from 255 to 0: one turn every 256 frames
    float spin_angle;     // radians
};
SphereOrbit enter_sphere_orbit();
// One frame: circle_step + 1, angle + 3 degrees (wave_angle or pulse_angle), spin - 0.013.
void advance_sphere_orbit(SphereOrbit& state, float& angle);
// The eye on the circle at a circle step (needs the sine tables built).
int32_t circle_eye_x(uint8_t circle_step);
int32_t circle_eye_y(uint8_t circle_step);

// ---- Quadrant scene ----
inline constexpr uint8_t QUADRANT_END_SYNC = 8;
inline constexpr int32_t FLASH_PEAK = 180;
inline constexpr int32_t FLASH_STEP = 10;
inline constexpr int32_t FLASH_FLOOR = 10;  // a flash falls only while above this, so it settles here
inline constexpr uint8_t FLASH_ALL_CUE = 5;

struct QuadrantState {
    int32_t last_cue;
    int32_t flash[4];        // brightness of quadrant 0 (top-left) to 3 (bottom-right)
    int32_t scroll;          // round(wave_angle)
    int32_t negated_scroll;  // round(-wave_angle)
};
QuadrantState enter_quadrant();
void advance_quadrant(QuadrantState& state, float& wave_angle, uint8_t last_sync);

// ---- Greetings scene ----
inline constexpr uint8_t GREETINGS_END_SYNC = 1;
inline constexpr uint8_t GREETING_ON_CUE = 8;
inline constexpr uint8_t GREETING_OFF_CUE = 9;
inline constexpr float PULSE_START = 270.0f;  // degrees
inline constexpr int GREETING_X = 10;
inline constexpr int GREETING_Y = 218;

struct GreetingsState {
    float tilt_angle;         // radians, 89 to 91
    float spin_angle;         // radians
    uint8_t circle_step;      // wraps
    int32_t circle_x, circle_y;  // the eye of the next frame
    int32_t greeting_count;   // odd: a greeting shows
    int32_t greeting_toggle;  // 1 after a counted cue 8, 0 after a counted cue 9
};
// Sets pulse_angle to its start value.
GreetingsState enter_greetings(float& pulse_angle);
// The values before the frame is rendered: the counter, the pulse, the tilt and the spin.
void advance_greetings(GreetingsState& state, float& pulse_angle, uint8_t last_sync);
// After the frame is shown: the eye moves on along the circle for the next frame.
void advance_greetings_eye(GreetingsState& state);
// The greeting of a count; null when the count shows none.
const char* greeting_text(int32_t greeting_count);

// ---- Object scene ----
inline constexpr uint8_t OBJECT_END_SYNC = 2;
inline constexpr float ORBIT_STEP_X = 0.0348888f;  // radians a frame, about 2, 1 and 3 degrees
inline constexpr float ORBIT_STEP_Y = 0.0174444f;
inline constexpr float ORBIT_STEP_Z = 0.0523332f;
// Static for the whole run, 0 at program start, never wrapped.
extern float orbit_angle_x;
extern float orbit_angle_y;
extern float orbit_angle_z;
void advance_orbit_angles();

// ---- Closing scene ----
inline constexpr char CLOSING_TEXT[] = "q u i l e n t o*";
inline constexpr int CLOSING_TEXT_X = 37;
inline constexpr int CLOSING_TEXT_Y = 110;

}  // namespace tesmarak
