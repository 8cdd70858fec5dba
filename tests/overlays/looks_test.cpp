// Writes pictures of the texts, the particle field and the blurred strips into <build>/looks/overlays
// for looking at them; each also checks that something was drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"
#include "png_out.h"

namespace tesmarak {
namespace {

// Index 0 is the empty overlay pixel, so the count is of pixels that hold ink, whatever their
// value.
int ink_count(const Overlay8& o) {
    int n = 0;
    for (uint8_t p : o.pixels) n += p != 0;
    return n;
}

// Puts one word near the top and one near the bottom, starting at rows 3 and 215, inside the bands
// that BlurredCredit blurs; move a word and its band must follow. The '*' ends a text and is not
// drawn.
void draw_credit(Overlay8& o) {
    draw_text(glyph_sheet(), o, 10, 3, "falkoren*");
    draw_text(glyph_sheet(), o, 230, 215, "code*");
}

TEST(Looks, TextsAndSheet) {
    const Palette gray = test::make_gray_palette();
    auto o = std::make_unique<Overlay8>();
    std::memset(o->pixels, 0, sizeof o->pixels);
    draw_text(glyph_sheet(), *o, 13, 80, "t  e  s  m  a  r  a  k*");
    draw_text(glyph_sheet(), *o, 37, 110, "q u i l e n t o*");
    draw_credit(*o);
    draw_text(glyph_sheet(), *o, 10, 150, "the quick brown fox jumps over*");
    draw_text(glyph_sheet(), *o, 10, 170, "a lazy dog*");
    EXPECT_GT(ink_count(*o), 3000);
    EXPECT_TRUE(test::write_png(test::looks_path("texts.png"), *o, gray));

    auto sheet = std::make_unique<Overlay8>();
    std::memset(sheet->pixels, 0, sizeof sheet->pixels);
    // One block copy keeps the rows aligned only while the sheet is as wide as the overlay, 320
    // pixels; whatever it does not cover stays 0 from the memset.
    std::memcpy(sheet->pixels, glyph_sheet(), GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT);
    EXPECT_TRUE(test::write_png(test::looks_path("glyph_sheet.png"), *sheet, gray));
}

TEST(Looks, ParticleField) {
    const Palette gray = test::make_gray_palette();
    const auto sheet = test::make_sprite_sheet();
    std::vector<Particle> particles(PARTICLE_COUNT);
    create_particles(particles.data());
    auto frame = std::make_unique<Frame16>();
    for (int step = 0; step < 5; ++step) {
        // The glows are added to what the frame holds, so without this the picture would pile up
        // all five steps. The particles keep their state between steps, so only the fifth position
        // of each is shown.
        std::memset(frame->pixels, 0, sizeof frame->pixels);
        draw_particle_field(particles.data(), *frame, *sheet, gray, 0.0f, false);
    }
    int lit = 0;
    for (uint16_t p : frame->pixels) lit += p != 0;
    EXPECT_GT(lit, 1000);
    EXPECT_TRUE(test::write_png(test::looks_path("particles.png"), *frame));
}

// The credits' bars as the scene blurs them: the four band passes at one strength.
TEST(Looks, BlurredCredit) {
    const Palette gray = test::make_gray_palette();
    // Each strength starts from a newly drawn overlay, so no blur builds on the one before, and it
    // names its own picture, such as blur_k48.png.
    for (const int16_t k : {int16_t(256), int16_t(128), int16_t(48), int16_t(12)}) {
        auto o = std::make_unique<Overlay8>();
        std::memset(o->pixels, 0, sizeof o->pixels);
        draw_credit(*o);
        blur_rows_backward(*o, k, 210, 240);
        blur_rows_forward(*o, k, 210, 240);
        blur_rows_backward(*o, k, 0, 30);
        blur_rows_forward(*o, k, 0, 30);
        EXPECT_GT(ink_count(*o), 0);
        EXPECT_TRUE(test::write_png(test::looks_path("blur_k" + std::to_string(k) + ".png"), *o, gray));
    }
}

}  // namespace
}  // namespace tesmarak
