// Particle field: 750 points circling a vertical axis, breathing radii, drawn as additive glows.
#include <cmath>
#include <cstdint>

#include "common/exact.h"
#include "effects/effects.h"
#include "parallel/parallel.h"

namespace tesmarak {

namespace {

// The ISO C standard's example generator, state starting at 1. Kept local: nothing else draws
// from it, so the particles are the same on every run.
struct ExampleRandom {
    uint32_t next = 1;
    int32_t draw() {
        next = next * 1103515245u + 12345u;
        return static_cast<int32_t>((next / 65536u) % 32768u);
    }
};

constexpr int32_t START_HEIGHT_AMPLITUDE = 160;

// Breathing radius: 90 + 45 sin((6 phase + pulse) degrees), with 1/180 in single precision and
// 3.14159 for pi, evaluated in double.
constexpr double DEG_BREATHE = static_cast<double>(0.0055555557f);  // single-precision 1/180
constexpr double PI_BREATHE = 3.14159;
// Orbit and height angles: theta x 3.141592 x 1/180 in double.
constexpr double PI_ORBIT = 3.141592;
constexpr double DEG_ORBIT = 0.005555555555555556;

constexpr int32_t EYE_DISTANCE = 256;  // perspective divide by (256 - z)
constexpr int32_t CENTRE_X = 160;
constexpr int32_t CENTRE_Y = 100;      // the projection centre row, not the screen's middle
constexpr int32_t HEIGHT_OFFSET = 108;
constexpr int32_t MARGIN_LEFT = 10, MARGIN_RIGHT = 310, MARGIN_TOP = 10, MARGIN_BOTTOM = 230;

inline double orbit_radians(int32_t theta) { return static_cast<double>(theta) * PI_ORBIT * DEG_ORBIT; }

}  // namespace

void create_particles(Particle* particles) {
    ExampleRandom random;
    for (int n = 0; n < PARTICLE_COUNT; ++n) {
        Particle& p = particles[n];
        random.draw();  // drawn and unused, so every particle takes four values
        const int32_t orbit = random.draw() % 360;
        const int32_t phase = random.draw() % 150;
        random.draw();
        p = Particle{};
        p.radius_y = START_HEIGHT_AMPLITUDE;
        p.orbit_angle = orbit;
        p.phase = phase;
    }
}

namespace {

// Where a particle's glow goes this frame; width 0 when it is not drawn.
struct SpriteSpot {
    int32_t width, height, sx, sy;
};
SpriteSpot spots[PARTICLE_COUNT];

// One frame's move of one particle, and where its glow is drawn.
SpriteSpot move_particle(Particle& p, float pulse, bool breathe_height) {
    const double breathe_angle = static_cast<double>(wrap_mul(6, p.phase)) + static_cast<double>(pulse);
    const double breathe = breathe_angle * DEG_BREATHE * PI_BREATHE;
    const int32_t r = round_to_int(90.0 + 45.0 * std::sin(breathe));
    p.radius_x = r;
    p.radius_z = r;
    if (breathe_height) p.radius_y = r;
    p.orbit_angle = wrap_add(p.orbit_angle, 1);

    const double orbit = orbit_radians(p.orbit_angle);
    p.x = round_to_int(static_cast<double>(p.radius_x) * std::sin(orbit));
    p.y = round_to_int(static_cast<double>(p.radius_y) * std::sin(orbit_radians(p.phase)) - HEIGHT_OFFSET);
    p.z = round_to_int(static_cast<double>(p.radius_z) * std::cos(orbit));

    // |z| <= 135, so the divisor is at least 121.
    const int32_t d = EYE_DISTANCE - p.z;
    const int32_t sx = wrap_add(div_trunc(wrap_mul(p.x, 256), d), CENTRE_X);
    const int32_t sy = wrap_sub(CENTRE_Y, div_trunc(wrap_mul(p.y, 256), d));
    if (sx < MARGIN_LEFT || sx > MARGIN_RIGHT || sy < MARGIN_TOP || sy > MARGIN_BOTTOM) return SpriteSpot{};
    if (p.z <= 0) return SpriteSpot{};
    return SpriteSpot{round_to_int(0.7 * static_cast<double>(p.z)), round_to_int(0.5 * static_cast<double>(p.z)), sx,
                      sy};
}

}  // namespace

void draw_particle_field(Particle* particles, Frame16& frame, const Overlay8& sprite_sheet, const Palette& gray_palette,
                         float pulse, bool breathe_height) {
    const SourceWindow glow = nonzero_window(sprite_sheet.pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
    draw_particle_field(particles, frame, sprite_sheet, glow, gray_palette, pulse, breathe_height);
}

// Each particle moves on its own, and the saturating additions of the glows give the same sum in
// any order; so the particles are moved in bands, and the glows drawn in bands of frame rows, each
// band adding every glow's rows that fall inside it.
void draw_particle_field(Particle* particles, Frame16& frame, const Overlay8& sprite_sheet, const SourceWindow& glow,
                         const Palette& gray_palette, float pulse, bool breathe_height) {
    const SpreadPalette colours = spread_palette(gray_palette);
    for_each_band(PARTICLE_COUNT, 125, [&](int first, int end) {
        for (int n = first; n < end; ++n) spots[n] = move_particle(particles[n], pulse, breathe_height);
    });
    for_each_band(SCREEN_HEIGHT, 16, [&](int first_row, int end_row) {
        for (const SpriteSpot& s : spots) {
            if (s.width <= 0 || s.height <= 0) continue;
            const int32_t top = s.sy - (s.height >> 1);
            if (top >= end_row || top + s.height <= first_row) continue;
            blit_additive_sprite_rows(sprite_sheet.pixels, frame, SCREEN_WIDTH, SCREEN_HEIGHT, s.width, s.height, s.sx,
                                      s.sy, colours, glow, first_row, end_row);
        }
    });
}

}  // namespace tesmarak
