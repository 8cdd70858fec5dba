// The program: check the adapter and set the mode, allocate the shared buffers, build every table
// and the content, start the music, run the seven scenes, shut down.
#include "driver/driver.h"

#include <cstring>

#include "content/content.h"
#include "driver/observer.h"
#include "effects/effects.h"
#include "music/embedded_module.h"
#include "object3d/object3d.h"
#include "pc/pc.h"
#include "player/music.h"
#include "scenes/scenes.h"
#include "video/vbe.h"

namespace tesmarak {
namespace {

constexpr uint16_t REQUIRED_VBE_VERSION = 0x0200;
constexpr int32_t OBJECT_VIEW_WIDTH = 320;
constexpr int32_t OBJECT_VIEW_HEIGHT = 200;
constexpr uint32_t PLASMA_A_AMPLITUDE = 983;
constexpr uint32_t PLASMA_A_SEED = 14479;
constexpr uint32_t PLASMA_B_AMPLITUDE = 894;
constexpr uint32_t PLASMA_B_SEED = 18751;
constexpr uint32_t LONGEST_TIMER_PERIOD = 65536;  // the interval timer's slowest rate, in timer counts
constexpr uint32_t FIRST_ORDER_POSITION = 0;

constexpr std::size_t GLYPH_SHEET_BYTES = GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT;  // 64,000
constexpr std::size_t GLYPH_ROW_BYTES = GLYPH_ROWS * SCREEN_WIDTH;                  // 19,200

using Scene = FrameOutcome (*)(DemoContext&);
constexpr Scene SCENES[] = {run_title_scene,    run_credits_scene, run_particle_scene, run_quadrant_scene,
                            run_greetings_scene, run_object_scene,  run_closing_scene};
constexpr int SCENE_COUNT = sizeof SCENES / sizeof SCENES[0];

DemoContext context;

template <typename T>
bool allocate(T*& buffer) {
    buffer = static_cast<T*>(dos_malloc(sizeof(T)));
    return buffer != nullptr;
}

template <typename T>
void release(T*& buffer) {
    dos_free(buffer);
    buffer = nullptr;
}

// Every buffer of the run, in the order they were allocated; those never allocated are null.
void release_buffers() {
    release(context.work_frame);
    release(context.blend_frame);
    release(context.history_frame);
    release(context.sprite_sheet);
    release(context.strip_overlay);
    release(context.text_overlay);
    release(context.plasma_a);
    release(context.plasma_b);
    release(context.music_block);
    unload_object();
}

// A start-up failure once the mode is set: back to text mode, nothing left allocated.
void abandon_start_up() {
    abandon_screen_tables();
    release_buffers();
    vbe_restore(context.video_mode);
}

// Puts every table and grid back as at program start, so that each run shows the same frames.
void reset_static_state() {
    vbe_reset_state();
    reset_content_state();
    reset_effects_state();
    reset_object3d_state();
    reset_scene_state();
    std::memset(&context, 0, sizeof context);  // in place: the record is too large for a temporary
}

}  // namespace

void build_sprite_sheet(const uint8_t* glyphs, Overlay8& sheet) {
    std::memset(sheet.pixels, 0, sizeof sheet.pixels);
    std::memcpy(sheet.pixels, glyphs, GLYPH_SHEET_BYTES);
    std::memset(sheet.pixels, 0, GLYPH_ROW_BYTES);  // the letters go; the glow stays
}

void run_demo() {
    reset_static_state();

    const VbeInfoBlock* info = vbe_get_info();
    if (info == nullptr || static_cast<int16_t>(info->version) < static_cast<int16_t>(REQUIRED_VBE_VERSION)) return;
    context.video_mode = vbe_set_mode(SCREEN_WIDTH, SCREEN_HEIGHT, 16);
    if (context.video_mode == nullptr) return;

    if (!allocate(context.work_frame) || !allocate(context.blend_frame) || !allocate(context.history_frame) ||
        !allocate(context.sprite_sheet) || !allocate(context.strip_overlay) || !allocate(context.text_overlay) ||
        !allocate(context.plasma_a) || !allocate(context.plasma_b)) {
        abandon_start_up();
        return;
    }
    // The player converts the embedded module on a thread of its own while the content is built;
    // music_load below takes the result.
    music_prepare(embedded_module_image(), module_image_size());
    std::memset(context.text_overlay->pixels, 0, sizeof context.text_overlay->pixels);
    build_sprite_sheet(glyph_sheet(), *context.sprite_sheet);
    context.sprite_window = nonzero_window(context.sprite_sheet->pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
    create_particles(context.particles);
    build_palettes(context.palette_a, context.palette_b, context.gray_palette);
    prepare_particle_field(context.particles, *context.sprite_sheet, context.sprite_window, context.gray_palette);
    generate_plasma(*context.plasma_a, PLASMA_A_AMPLITUDE, PLASMA_A_SEED);
    generate_plasma(*context.plasma_b, PLASMA_B_AMPLITUDE, PLASMA_B_SEED);
    mix_texture(*context.plasma_a, *context.plasma_b, context.palette_a, context.palette_b, mixed_texture);
    pack_texture_565(mixed_texture, mixed_texture_565);
    pack_texture_32(mixed_texture, mixed_texture_32);
    build_sine_tables();
    view_width = OBJECT_VIEW_WIDTH;
    view_height = OBJECT_VIEW_HEIGHT;
    if (!load_object(object_table(), &context.object_texture)) {
        abandon_start_up();
        return;
    }
    // The screen tables are first read by the quadrant scene, which waits for them: they are
    // built meanwhile, so the first frame does not wait for them.
    start_screen_tables();

    const std::size_t module_size = module_image_size();
    context.music_block = static_cast<uint8_t*>(dos_malloc(MUSIC_BLOCK_SIZE));
    if (context.music_block == nullptr || module_size > MODULE_AREA_SIZE) {
        abandon_start_up();
        return;
    }
    // The player decodes its copy in place; the embedded image is never handed over.
    uint8_t* module_copy = context.music_block + PLAYER_STATE_SIZE;
    std::memcpy(module_copy, embedded_module_image(), module_size);
    if (music_load(dos_psp_selector(), context.music_block, LONGEST_TIMER_PERIOD, module_copy) == 0) {
        abandon_start_up();
        return;
    }
    music_start(FIRST_ORDER_POSITION);

    for (int i = 0; i < SCENE_COUNT; ++i) {
        report_scene_started(i + 1);
        if (SCENES[i](context) == FrameOutcome::QUIT) break;
    }
    shut_down(context);
}

void shut_down(DemoContext& demo) {
    abandon_screen_tables();  // a run that ends before the quadrant scene leaves them unfinished
    music_stop();
    release(demo.work_frame);
    release(demo.strip_overlay);
    release(demo.text_overlay);
    release(demo.plasma_a);
    release(demo.plasma_b);
    vbe_restore(demo.video_mode);
    release(demo.music_block);
    // Released here too rather than left to process exit, so the program can run again.
    release(demo.blend_frame);
    release(demo.history_frame);
    release(demo.sprite_sheet);
    unload_object();
}

}  // namespace tesmarak
