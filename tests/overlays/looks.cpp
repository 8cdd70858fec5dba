// Not a test: writes pictures of the texts, the glyph sheet, the particle field and the credits'
// blurred bars as PNG files, for looking at them. What they must hold is checked by the text,
// glyph sheet, particle and blur tests.
// Usage: overlay_looks [output folder]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"
#include "support/picture_png.h"

namespace tesmarak {
namespace {

std::unique_ptr<Overlay8> clear_overlay() {
    auto o = std::make_unique<Overlay8>();
    std::memset(o->pixels, 0, sizeof o->pixels);
    return o;
}

void draw_credit(Overlay8& o) {
    draw_text(glyph_sheet(), o, 10, 3, "falkoren*");
    draw_text(glyph_sheet(), o, 230, 215, "code*");
}

}  // namespace
}  // namespace tesmarak

int main(int argc, char** argv) {
    using namespace tesmarak;
    namespace png = tesmarak::testing;
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Palette gray = test::make_gray_palette();

    auto texts = clear_overlay();
    draw_text(glyph_sheet(), *texts, 13, 80, "t  e  s  m  a  r  a  k*");
    draw_text(glyph_sheet(), *texts, 37, 110, "q u i l e n t o*");
    draw_credit(*texts);
    draw_text(glyph_sheet(), *texts, 10, 150, "the quick brown fox jumps over*");
    draw_text(glyph_sheet(), *texts, 10, 170, "a lazy dog*");
    bool ok = png::write_png(path("texts.png"), *texts, gray);

    auto sheet = clear_overlay();
    std::memcpy(sheet->pixels, glyph_sheet(), GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT);
    ok = ok && png::write_png(path("glyph_sheet.png"), *sheet, gray);

    // The created particles five frames on, as the particle scene draws its fifth frame.
    const auto sprites = test::make_sprite_sheet();
    std::vector<Particle> particles(PARTICLE_COUNT);
    create_particles(particles.data());
    auto frame = std::make_unique<Frame16>();
    for (int step = 0; step < 5; ++step) {
        std::memset(frame->pixels, 0, sizeof frame->pixels);
        draw_particle_field(particles.data(), *frame, *sprites, gray, 0.0f, false);
    }
    ok = ok && png::write_png(path("particles.png"), *frame);

    // The credits' bars as the scene blurs them: the four band passes at one strength.
    for (const int16_t k : {int16_t(256), int16_t(128), int16_t(48), int16_t(12)}) {
        auto o = clear_overlay();
        draw_credit(*o);
        blur_rows_backward(*o, k, 210, 240);
        blur_rows_forward(*o, k, 210, 240);
        blur_rows_backward(*o, k, 0, 30);
        blur_rows_forward(*o, k, 0, 30);
        ok = ok && png::write_png(path("blur_k" + std::to_string(k) + ".png"), *o, gray);
    }
    if (!ok) {
        std::fprintf(stderr, "overlay_looks: cannot write the pictures into %s\n", folder.string().c_str());
        return 1;
    }
    std::printf("overlay pictures in %s\n", folder.string().c_str());
    return 0;
}
