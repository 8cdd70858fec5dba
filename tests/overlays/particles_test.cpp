#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"
#include "parallel/parallel.h"

namespace tesmarak {
namespace {

using test::GuardedFrame;

std::vector<Particle> created() {
    std::vector<Particle> p(PARTICLE_COUNT);
    create_particles(p.data());
    return p;
}

TEST(ParticleField, CreationDrawsFourValuesPerParticle) {
    const auto p = created();
    struct Case {
        int index, orbit, phase;
    };
    const Case cases[] = {{0, 358, 63}, {1, 227, 60}, {2, 126, 49}, {749, 293, 92}};
    for (const Case& c : cases) {
        EXPECT_EQ(p[c.index].orbit_angle, c.orbit) << c.index;
        EXPECT_EQ(p[c.index].phase, c.phase) << c.index;
    }
    for (const Particle& q : p) {
        ASSERT_EQ(q.radius_y, 160);
        ASSERT_EQ(q.radius_x | q.radius_z | q.x | q.y | q.z, 0);
        ASSERT_GE(q.orbit_angle, 0);
        ASSERT_LT(q.orbit_angle, 360);
        ASSERT_GE(q.phase, 0);
        ASSERT_LT(q.phase, 150);
    }
    EXPECT_EQ(0, std::memcmp(p.data(), created().data(), sizeof(Particle) * PARTICLE_COUNT));  // same every run
}

// Runs one update of PARTICLE_COUNT copies of `one` onto a black frame; returns the copy's new
// state. Every copy lands on the same spot, so the frame shows whether and where it was drawn.
Particle update_copies(const Particle& one, float pulse, bool breathe, Frame16& frame) {
    static const auto sheet = test::make_sprite_sheet();
    static const Palette gray = test::make_gray_palette();
    std::vector<Particle> p(PARTICLE_COUNT, one);
    std::memset(frame.pixels, 0, sizeof frame.pixels);
    draw_particle_field(p.data(), frame, *sheet, gray, pulse, breathe);
    for (const Particle& q : p) EXPECT_EQ(0, std::memcmp(&q, &p[0], sizeof q));
    return p[0];
}

bool frame_is_black(const Frame16& f) {
    for (uint16_t px : f.pixels)
        if (px) return false;
    return true;
}

// Particle 0's first update: r = 104, then (-2, 35, 104), seen at (157, 42) as 73 x 52 pixels.
TEST(ParticleField, FirstUpdateOfParticleZero) {
    const Particle p0 = created()[0];
    struct Case {
        bool breathe;
        int y, sy;
    };
    for (const Case& c : {Case{false, 35, 42}, Case{true, -15, 125}}) {
        GuardedFrame got, want;
        const Particle q = update_copies(p0, 0.0f, c.breathe, got.frame);
        EXPECT_EQ(q.radius_x, 104);
        EXPECT_EQ(q.radius_z, 104);
        EXPECT_EQ(q.radius_y, c.breathe ? 104 : 160);
        EXPECT_EQ(q.orbit_angle, 359);
        EXPECT_EQ(q.phase, 63);
        EXPECT_EQ(q.x, -2);
        EXPECT_EQ(q.y, c.y);
        EXPECT_EQ(q.z, 104);
        const auto sheet = test::make_sprite_sheet();
        const Palette gray = test::make_gray_palette();
        for (int n = 0; n < PARTICLE_COUNT; ++n)
            blit_additive_sprite(sheet->pixels, want.frame, 320, 240, 73, 52, 157, c.sy, gray);
        EXPECT_FALSE(frame_is_black(got.frame));
        EXPECT_EQ(0, std::memcmp(got.frame.pixels, want.frame.pixels, sizeof got.frame.pixels)) << c.breathe;
    }
}

// Projection and culling: drawn only with 10 <= sy <= 230 and z > 0; sy 9 and 231 are not drawn
// (sx stays within 25 to 295, so its margins are never met). A sweep over orbits and phases finds
// particles at each boundary; each found one is then drawn alone.
TEST(ParticleField, CullsAtTheMarginsAndBehindTheCentre) {
    static const auto sheet = test::make_sprite_sheet();
    static const Palette gray = test::make_gray_palette();
    struct Found {
        Particle start;
        bool breathe;
        bool visible;
    };
    std::vector<Found> found[5];  // sy 9, 10, 230, 231, and z <= 0 with sy inside
    auto frame = std::make_unique<Frame16>();
    for (const bool breathe : {false, true}) {
        std::vector<Particle> batch;
        for (int phase = 0; phase < 150; ++phase)
            for (int orbit = 0; orbit < 360; ++orbit) {
                Particle one{};
                one.radius_y = 160;
                one.orbit_angle = orbit;
                one.phase = phase;
                batch.push_back(one);
            }
        batch.resize((batch.size() + PARTICLE_COUNT - 1) / PARTICLE_COUNT * PARTICLE_COUNT, batch.back());
        for (size_t b = 0; b < batch.size(); b += PARTICLE_COUNT) {
            std::vector<Particle> moved(batch.begin() + long(b), batch.begin() + long(b) + PARTICLE_COUNT);
            draw_particle_field(moved.data(), *frame, *sheet, gray, 0.0f, breathe);
            for (int n = 0; n < PARTICLE_COUNT; ++n) {
                const Particle& q = moved[n];
                const int sy = 100 - q.y * 256 / (256 - q.z);
                const bool inside = sy >= 10 && sy <= 230;
                int kind = -1;
                if (q.z > 1) kind = sy == 9 ? 0 : sy == 10 ? 1 : sy == 230 ? 2 : sy == 231 ? 3 : -1;
                if (q.z <= 0 && inside) kind = 4;
                if (kind >= 0 && found[kind].size() < 3)
                    found[kind].push_back({batch[b + n], breathe, inside && q.z > 0});
            }
        }
    }
    for (int kind = 0; kind < 5; ++kind) {
        ASSERT_FALSE(found[kind].empty()) << "no particle found for boundary " << kind;
        for (const Found& f : found[kind]) {
            GuardedFrame g;
            update_copies(f.start, 0.0f, f.breathe, g.frame);
            EXPECT_EQ(!frame_is_black(g.frame), f.visible) << "kind " << kind << " orbit " << f.start.orbit_angle
                                                           << " phase " << f.start.phase;
            EXPECT_TRUE(g.guards_intact());
        }
    }
}

// The field with its glow window found once beforehand, on any number of render threads, moves
// the particles and draws the frame exactly as the field that scans the whole sheet itself: over
// 120 frames of the particle scene's cloud, with the closing scene's breathing heights, on a frame
// already bright enough that the glows saturate.
TEST(ParticleField, WindowFoundOnceAndThreadsChangeNothing) {
    static const auto sheet = test::make_sprite_sheet();
    static const Palette gray = test::make_gray_palette();
    const SourceWindow glow = nonzero_window(sheet->pixels, 320, 240);
    ASSERT_LT(glow.end_row - glow.first_row, 240);  // the window leaves something out
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<Particle> a = created(), b = created();
        auto fa = std::make_unique<Frame16>(), fb = std::make_unique<Frame16>();
        for (int n = 0; n < 120; ++n) {
            for (int i = 0; i < SCREEN_PIXELS; ++i)
                fa->pixels[i] = fb->pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 20);
            const bool breathe = n >= 60;
            const float pulse = 3.0f * static_cast<float>(n);
            draw_particle_field(a.data(), *fa, *sheet, gray, pulse, breathe);
            set_render_threads(threads);
            draw_particle_field(b.data(), *fb, *sheet, glow, gray, pulse, breathe);
            set_render_threads(1);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(Particle) * PARTICLE_COUNT)) << "frame " << n;
            ASSERT_EQ(0, std::memcmp(fa->pixels, fb->pixels, sizeof fa->pixels)) << "frame " << n;
        }
    }
}


// The field as its formulas read, one particle after another: every sine and cosine called, each
// quotient divided, each glow blitted over the whole sheet.
int32_t nearest(double x) {
    const double r = std::nearbyint(x);
    return r >= -2147483648.0 && r < 2147483648.0 ? int32_t(r) : INT32_MIN;
}
int32_t wrapped(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
void reference_field(std::vector<Particle>& particles, Frame16& frame, const Overlay8& sheet, const Palette& palette,
                     float pulse, bool breathe) {
    for (Particle& p : particles) {
        const double breathe_angle = double(wrapped(int64_t(6) * p.phase)) + double(pulse);
        const int32_t r = nearest(90.0 + 45.0 * std::sin(breathe_angle * double(0.0055555557f) * 3.14159));
        p.radius_x = p.radius_z = r;
        if (breathe) p.radius_y = r;
        p.orbit_angle = wrapped(int64_t(p.orbit_angle) + 1);
        const double orbit = double(p.orbit_angle) * 3.141592 * 0.005555555555555556;
        p.x = nearest(double(p.radius_x) * std::sin(orbit));
        p.y = nearest(double(p.radius_y) * std::sin(double(p.phase) * 3.141592 * 0.005555555555555556) - 108.0);
        p.z = nearest(double(p.radius_z) * std::cos(orbit));
        const int32_t d = 256 - p.z;
        const int32_t sx = wrapped(int64_t(wrapped(int64_t(p.x) * 256) / d) + 160);
        const int32_t sy = wrapped(100 - int64_t(wrapped(int64_t(p.y) * 256) / d));
        if (sx < 10 || sx > 310 || sy < 10 || sy > 230 || p.z <= 0) continue;
        blit_additive_sprite(sheet.pixels, frame, 320, 240, nearest(0.7 * p.z), nearest(0.5 * p.z), sx, sy, palette);
    }
}

// Over 150 frames the field moves the particles and draws exactly what its formulas give, on 1
// and on 4 render threads: pulses that advance as in the scenes (so values kept from earlier
// frames are reused), that jump back, are fractional, negative or large; particles with phases
// outside the created ones, odd height amplitudes and orbit angles about to wrap around; and a
// palette and a sheet that change halfway; once with the field prepared ahead of its first frame.
TEST(ParticleField, MovesAndDrawsAsItsFormulasGive) {
    const auto gray_sheet = test::make_sprite_sheet();
    auto other_sheet = test::make_sprite_sheet();
    other_sheet->pixels[95 * 320 + 150] = 255;
    const Palette gray = test::make_gray_palette();
    Palette tinted{};
    for (int i = 0; i < 256; ++i) tinted.entries[i] = Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<Particle> got = created();
        const int phases[] = {-7, 150, 1000, 1 << 30, -(1 << 30)};
        const int32_t heights[] = {-500, 3000, 100000, 1 << 24, 0};
        for (int i = 0; i < 5; ++i) {
            got[100 + i].phase = phases[i];
            got[200 + i].radius_y = heights[i];
            got[300 + i].orbit_angle = INT32_MAX - 2 - i;
            got[400 + i].orbit_angle = -1000 - 517 * i;
        }
        std::vector<Particle> want = got;
        if (threads == 4)
            prepare_particle_field(got.data(), *gray_sheet, nonzero_window(gray_sheet->pixels, 320, 240), gray);
        auto fg = std::make_unique<Frame16>(), fw = std::make_unique<Frame16>();
        for (int n = 0; n < 150; ++n) {
            for (int i = 0; i < SCREEN_PIXELS; ++i)
                fg->pixels[i] = fw->pixels[i] = static_cast<uint16_t>((i + n) * 2654435761u >> 22);
            float pulse = 3.0f * float(n);
            if (n >= 40 && n < 60) pulse = 3.0f * float(n - 30);   // back to earlier values
            if (n >= 60 && n < 80) pulse = 0.37f + 3.0f * float(n);
            if (n >= 80 && n < 100) pulse = -1000.0f - 3.0f * float(n);
            if (n >= 100 && n < 110) pulse = 1.0e7f + 3.0f * float(n);
            const bool breathe = n % 50 >= 25;
            const Palette& palette = n < 120 ? gray : tinted;
            const Overlay8& sheet = n < 130 ? *gray_sheet : *other_sheet;
            reference_field(want, *fw, sheet, palette, pulse, breathe);
            set_render_threads(threads);
            draw_particle_field(got.data(), *fg, sheet, nonzero_window(sheet.pixels, 320, 240), palette, pulse,
                                breathe);
            set_render_threads(1);
            ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(Particle) * PARTICLE_COUNT)) << "frame " << n;
            ASSERT_EQ(0, std::memcmp(fg->pixels, fw->pixels, sizeof fg->pixels)) << "frame " << n;
        }
    }
}

}  // namespace
}  // namespace tesmarak
