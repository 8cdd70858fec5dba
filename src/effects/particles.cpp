// Particle field: 750 points circling a vertical axis, breathing radii, drawn as additive glows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// round_to_int in one instruction where there is one: cvtsd2si rounds in the current mode (to
// nearest, ties to even, as round_to_int's own sum does) and gives 0x80000000 for NaN and values
// out of range, as round_to_int does.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(__EMSCRIPTEN__)
inline int32_t nearest(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }
#else
inline int32_t nearest(double x) { return round_to_int(x); }
#endif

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

// Every depth a drawn particle can have: |z| <= r <= 90 + 45.
constexpr int32_t DEEPEST = 135;
constexpr int GLOW_SIZES = DEEPEST + 1;

// Where a particle's glow goes this frame, and its depth; width 0 when it is not drawn.
struct SpriteSpot {
    int32_t width, height, sx, sy, z;
};
SpriteSpot spots[PARTICLE_COUNT];

// The glow at each depth z, 0 to DEEPEST: round(0.7 z) x round(0.5 z).
struct GlowSizes {
    int32_t widths[GLOW_SIZES], heights[GLOW_SIZES];
};
const GlowSizes& glow_sizes() {
    static const GlowSizes sizes = [] {
        GlowSizes s{};
        for (int z = 0; z < GLOW_SIZES; ++z) {
            s.widths[z] = round_to_int(0.7 * static_cast<double>(z));
            s.heights[z] = round_to_int(0.5 * static_cast<double>(z));
        }
        return s;
    }();
    return sizes;
}
PrescaledSprite glow_sprite;

// The sines and cosines repeat from frame to frame, so they are kept, each keyed by its exact
// argument; a key that does not match is computed afresh, so a kept value is only ever the one
// the call would give. The caches are filled on the calling thread before the bands start and
// only read inside them.
//
// Breathing radius by the breathing angle 6 phase + pulse: pulse grows by 3 a frame, so the angles
// of a frame come back two frames later, moved by one phase. Slots by the whole part of the angle
// (the angles of a frame lie within 6 x 149 of each other).
struct BreatheEntry {
    uint64_t key;  // the angle's bits
    int32_t r;
    bool used;
};
BreatheEntry breathe_cache[1024];
// Orbit sines and cosines by angle: the angles of a frame are the start angles (0 to 359) moved
// on by the same count, so each frame needs one new angle.
struct OrbitEntry {
    int32_t angle;
    bool used;
    double sine, cosine;
};
OrbitEntry orbit_cache[512];

inline double breathe_angle(int32_t phase, float pulse) {
    return static_cast<double>(wrap_mul(6, phase)) + static_cast<double>(pulse);
}
inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline BreatheEntry& breathe_slot(double angle) {
    const int64_t whole = angle > -1e15 && angle < 1e15 ? static_cast<int64_t>(angle) : 0;
    return breathe_cache[static_cast<uint64_t>(whole) & 1023u];
}
inline OrbitEntry& orbit_slot(int32_t angle) { return orbit_cache[static_cast<uint32_t>(angle) & 511u]; }

int32_t breathing_radius(double angle) {
    const double breathe = angle * DEG_BREATHE * PI_BREATHE;
    return nearest(90.0 + 45.0 * std::sin(breathe));
}

// sin(a(phase)) for the phases create_particles draws.
constexpr int PHASES = 150;
const double* phase_sines() {
    static const struct Table {
        double values[PHASES];
    } table = [] {
        Table t{};
        for (int ph = 0; ph < PHASES; ++ph) t.values[ph] = std::sin(orbit_radians(ph));
        return t;
    }();
    return table.values;
}

// The breathing radius of each phase this frame, from the kept ones.
int32_t phase_radii[PHASES];

// The orbit sines and cosines the particles' next move needs.
void fill_orbit_cache(const Particle* particles) {
    for (int n = 0; n < PARTICLE_COUNT; ++n) {
        const int32_t orbit = wrap_add(particles[n].orbit_angle, 1);
        OrbitEntry& o = orbit_slot(orbit);
        if (!o.used || o.angle != orbit) {
            const double radians = orbit_radians(orbit);
            o = OrbitEntry{orbit, true, std::sin(radians), std::cos(radians)};
        }
    }
}

void fill_caches(const Particle* particles, float pulse) {
    for (int ph = 0; ph < PHASES; ++ph) {
        const double angle = breathe_angle(ph, pulse);
        BreatheEntry& b = breathe_slot(angle);
        if (!b.used || b.key != bits_of(angle)) b = BreatheEntry{bits_of(angle), breathing_radius(angle), true};
        phase_radii[ph] = b.r;
    }
    fill_orbit_cache(particles);
}

// a / d truncating toward zero. For 0 < d < 512 and |a| < 2^17 it is |a| times
// floor(2^32 / d) + 1, shifted down by 32: the multiplier exceeds 2^32 / d by at most 1, which
// adds under |a| / 2^32 < 1 / d to the quotient, too little to reach the next whole number.
constexpr int RECIPROCALS = 512;
struct Reciprocals {
    uint64_t values[RECIPROCALS];
};
constexpr Reciprocals make_reciprocals() {
    Reciprocals r{};
    for (int d = 1; d < RECIPROCALS; ++d) r.values[d] = (uint64_t{1} << 32) / static_cast<uint64_t>(d) + 1;
    return r;
}
constexpr Reciprocals RECIPROCAL = make_reciprocals();

inline int32_t divide(int32_t a, int32_t d) {
    if (d > 0 && d < RECIPROCALS && a > -(1 << 17) && a < (1 << 17)) {
        const uint64_t magnitude = static_cast<uint64_t>(a < 0 ? -a : a);
        const int32_t q = static_cast<int32_t>((magnitude * RECIPROCAL.values[d]) >> 32);
        return a < 0 ? -q : q;
    }
    return div_trunc(a, d);
}

// One frame's move of one particle, and where its glow is drawn.
SpriteSpot move_particle(Particle& p, float pulse, bool breathe_height, const double* phase_sine,
                         const GlowSizes& sizes) {
    const bool usual_phase = p.phase >= 0 && p.phase < PHASES;
    const int32_t r = usual_phase ? phase_radii[p.phase] : breathing_radius(breathe_angle(p.phase, pulse));
    p.radius_x = r;
    p.radius_z = r;
    if (breathe_height) p.radius_y = r;
    p.orbit_angle = wrap_add(p.orbit_angle, 1);

    const OrbitEntry& o = orbit_slot(p.orbit_angle);
    double sine, cosine;
    if (o.used && o.angle == p.orbit_angle) {
        sine = o.sine;
        cosine = o.cosine;
    } else {
        const double orbit = orbit_radians(p.orbit_angle);
        sine = std::sin(orbit);
        cosine = std::cos(orbit);
    }
    const double height_sine = usual_phase ? phase_sine[p.phase] : std::sin(orbit_radians(p.phase));
    p.x = nearest(static_cast<double>(p.radius_x) * sine);
    p.y = nearest(static_cast<double>(p.radius_y) * height_sine - HEIGHT_OFFSET);
    p.z = nearest(static_cast<double>(p.radius_z) * cosine);

    // |z| <= 135, so the divisor is at least 121.
    const int32_t d = EYE_DISTANCE - p.z;
    const int32_t sx = wrap_add(divide(wrap_mul(p.x, 256), d), CENTRE_X);
    const int32_t sy = wrap_sub(CENTRE_Y, divide(wrap_mul(p.y, 256), d));
    const bool drawn = (sx >= MARGIN_LEFT) & (sx <= MARGIN_RIGHT) & (sy >= MARGIN_TOP) & (sy <= MARGIN_BOTTOM) &
                       (p.z > 0);
    if (p.z > DEEPEST) {
        if (!drawn) return SpriteSpot{};
        return SpriteSpot{round_to_int(0.7 * static_cast<double>(p.z)), round_to_int(0.5 * static_cast<double>(p.z)),
                          sx, sy, p.z};
    }
    // Depth 0 has the size 0 x 0, which draws nothing.
    const int32_t z = drawn ? p.z : 0;
    return SpriteSpot{sizes.widths[z], sizes.heights[z], sx, sy, z};
}

}  // namespace

void draw_particle_field(Particle* particles, Frame16& frame, const Overlay8& sprite_sheet, const Palette& gray_palette,
                         float pulse, bool breathe_height) {
    const SourceWindow glow = nonzero_window(sprite_sheet.pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
    draw_particle_field(particles, frame, sprite_sheet, glow, gray_palette, pulse, breathe_height);
}

namespace {

// The glows of the frame whose size is kept scaled, in the order of the first frame row they
// draw, so that a band of rows finds its glows in one stretch of the list; and the others (sizes
// too large to keep).
SpritePlacement kept_glows[PARTICLE_COUNT];
int kept_glow_count;
uint16_t other_glows[PARTICLE_COUNT];
int other_glow_count;
bool kept_size[GLOW_SIZES];
SpritePlacement unsorted[PARTICLE_COUNT];
uint8_t first_rows[PARTICLE_COUNT];

// glow_start[y]: the first kept glow whose first row is y or later (first rows clamped to the
// frame); tallest_glow: the most rows any kept size draws.
int glow_start[SCREEN_HEIGHT + 1];
int tallest_glow;

void list_glows() {
    tallest_glow = 0;
    for (int z = 0; z < GLOW_SIZES; ++z) {
        kept_size[z] = glow_sprite.made && glow_sprite.sizes[z].ready;
        const PrescaledSprite::Size& size = glow_sprite.sizes[z];
        if (kept_size[z]) tallest_glow = std::max(tallest_glow, size.end_k - size.first_k);
    }
    int first_row_count[SCREEN_HEIGHT + 1] = {};
    int count = 0;
    other_glow_count = 0;
    for (int n = 0; n < PARTICLE_COUNT; ++n) {
        const SpriteSpot& s = spots[n];
        if (s.z < GLOW_SIZES && kept_size[s.z]) {
            // Written always, counted only when drawn: no branch on the particles' visibility.
            const int32_t first = s.sy - (s.height >> 1) + glow_sprite.sizes[s.z].first_k;
            const uint8_t row = static_cast<uint8_t>(std::clamp(first, 0, SCREEN_HEIGHT - 1));
            unsorted[count] = SpritePlacement{s.z, s.sx, s.sy};
            first_rows[count] = row;
            const bool drawn = s.width > 0 && s.height > 0;
            first_row_count[row + 1] += drawn;
            count += drawn;
        } else if (s.width > 0 && s.height > 0) {
            other_glows[other_glow_count++] = static_cast<uint16_t>(n);
        }
    }
    for (int y = 0; y < SCREEN_HEIGHT; ++y) first_row_count[y + 1] += first_row_count[y];
    std::memcpy(glow_start, first_row_count, sizeof glow_start);
    for (int i = 0; i < count; ++i) kept_glows[first_row_count[first_rows[i]]++] = unsorted[i];
    kept_glow_count = count;
}

}  // namespace

void prepare_particle_field(const Particle* particles, const Overlay8& sprite_sheet, const SourceWindow& glow,
                            const Palette& gray_palette) {
    const GlowSizes& sizes = glow_sizes();
    prescale_sprite(glow_sprite, sprite_sheet.pixels, SCREEN_WIDTH, SCREEN_HEIGHT, glow, gray_palette, sizes.widths,
                    sizes.heights, GLOW_SIZES);
    fill_orbit_cache(particles);
    phase_sines();
    // The field's other working storage, written now so that its pages are in place.
    std::memset(spots, 0, sizeof spots);
    std::memset(breathe_cache, 0, sizeof breathe_cache);
    std::memset(kept_glows, 0, sizeof kept_glows);
    std::memset(other_glows, 0, sizeof other_glows);
    std::memset(unsorted, 0, sizeof unsorted);
    std::memset(first_rows, 0, sizeof first_rows);
}

// Each particle moves on its own, and the saturating additions of the glows give the same sum in
// any order; so the particles are moved in bands, and the glows drawn in bands of frame rows, each
// band adding every glow's rows that fall inside it. The glow is scaled once to every depth's size
// and kept until the sheet or the palette changes.
void draw_particle_field(Particle* particles, Frame16& frame, const Overlay8& sprite_sheet, const SourceWindow& glow,
                         const Palette& gray_palette, float pulse, bool breathe_height) {
    const GlowSizes& sizes = glow_sizes();
    prescale_sprite(glow_sprite, sprite_sheet.pixels, SCREEN_WIDTH, SCREEN_HEIGHT, glow, gray_palette, sizes.widths,
                    sizes.heights, GLOW_SIZES);
    fill_caches(particles, pulse);
    const double* phase_sine = phase_sines();
    for_each_band(PARTICLE_COUNT, 125, [&](int first, int end) {
        for (int n = first; n < end; ++n)
            spots[n] = move_particle(particles[n], pulse, breathe_height, phase_sine, sizes);
    });
    list_glows();
    SpreadPalette colours;
    if (other_glow_count > 0) colours = spread_palette(gray_palette);
    for_each_band(SCREEN_HEIGHT, 16, [&](int first_row, int end_row) {
        // Only the glows whose first row lies close enough above the band to reach into it.
        const int from = glow_start[std::clamp(first_row - tallest_glow + 1, 0, SCREEN_HEIGHT)];
        const int to = glow_start[std::clamp(end_row, 0, SCREEN_HEIGHT)];
        blit_prescaled_sprites_rows(glow_sprite, kept_glows + from, to - from, frame, first_row, end_row);
        for (int i = 0; i < other_glow_count; ++i) {
            const SpriteSpot& s = spots[other_glows[i]];
            blit_additive_sprite_rows(sprite_sheet.pixels, frame, SCREEN_WIDTH, SCREEN_HEIGHT, s.width, s.height, s.sx,
                                      s.sy, colours, glow, first_row, end_row);
        }
    });
}

}  // namespace tesmarak
