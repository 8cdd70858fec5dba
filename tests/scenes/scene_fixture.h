// A demo context for driving whole scenes headless: the driver's buffers, the content built as
// at start-up, and a display buffer of its own.
#pragma once

#include <cstring>
#include <memory>

#include "content/content.h"
#include "driver/demo_context.h"
#include "driver/driver.h"
#include "effects/effects.h"
#include "object3d/object3d.h"
#include "scenes/scenes.h"
#include "video/vbe.h"

namespace tesmarak::testing {

struct SceneBuffers {
    Frame16 work, blend, history;
    Overlay8 sprite_sheet, strip, text;
    PlasmaMap plasma_a, plasma_b;
    uint16_t display[2 * SCREEN_PIXELS];  // the screen and as many bytes again, as a mapping offers
    VideoMode mode;
    DemoContext context;
};

// Builds everything the scenes read, in the start-up order.
inline std::unique_ptr<SceneBuffers> make_scene_buffers() {
    auto b = std::make_unique<SceneBuffers>();
    std::memset(b.get(), 0, sizeof(SceneBuffers));
    b->mode = VideoMode{0x10E, 320, 240, 16, 2, reinterpret_cast<uint8_t*>(b->display)};
    DemoContext& c = b->context;
    c.video_mode = &b->mode;
    c.work_frame = &b->work;
    c.blend_frame = &b->blend;
    c.history_frame = &b->history;
    c.sprite_sheet = &b->sprite_sheet;
    c.strip_overlay = &b->strip;
    c.text_overlay = &b->text;
    c.plasma_a = &b->plasma_a;
    c.plasma_b = &b->plasma_b;

    reset_scene_state();
    build_sprite_sheet(glyph_sheet(), *c.sprite_sheet);
    c.sprite_window = nonzero_window(c.sprite_sheet->pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
    create_particles(c.particles);
    build_palettes(c.palette_a, c.palette_b, c.gray_palette);
    generate_plasma(*c.plasma_a, 983, 14479);
    generate_plasma(*c.plasma_b, 894, 18751);
    mix_texture(*c.plasma_a, *c.plasma_b, c.palette_a, c.palette_b, mixed_texture);
    pack_texture_565(mixed_texture, mixed_texture_565);
    pack_texture_32(mixed_texture, mixed_texture_32);
    build_sine_tables();
    view_width = 320;
    view_height = 200;
    reset_object3d_state();
    load_object(object_table(), &c.object_texture);
    build_screen_tables();
    return b;
}

inline uint16_t display_pixel(const SceneBuffers& b, int x, int y) { return b.display[y * SCREEN_WIDTH + x]; }

}  // namespace tesmarak::testing
