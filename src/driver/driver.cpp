// The program: check the adapter and set the mode, allocate the shared buffers, build every table
// and the content, start the music, run the scenes of the scene table, shut down.
#include "driver/driver.h"

#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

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
constexpr uint32_t PLASMA_A_AMPLITUDE = 983;
constexpr uint32_t PLASMA_A_SEED = 14479;
constexpr uint32_t PLASMA_B_AMPLITUDE = 894;
constexpr uint32_t PLASMA_B_SEED = 18751;
constexpr uint32_t LONGEST_TIMER_PERIOD = 65536;  // the interval timer's slowest rate, in timer counts
constexpr uint32_t FIRST_ORDER_POSITION = 0;

constexpr std::size_t GLYPH_SHEET_BYTES = GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT;  // 64,000
constexpr std::size_t GLYPH_ROW_BYTES = GLYPH_ROWS * SCREEN_WIDTH;                  // 19,200

DemoContext context;

// One buffer of the context: where the record keeps it, how large it is, and whether shutdown
// releases it only once the display is back in text mode (the music block, which the player reads
// until it stops, and the buffers that were once left to the program's exit).
struct Buffer {
    void* (*pointer)(const DemoContext&);
    void (*set)(DemoContext&, void*);
    std::size_t size;
    bool after_restore;
};

template <auto FIELD>
constexpr Buffer buffer(bool after_restore, std::size_t size = 0) {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(std::declval<DemoContext&>().*FIELD)>>;
    return Buffer{[](const DemoContext& c) -> void* { return c.*FIELD; },
                  [](DemoContext& c, void* p) { c.*FIELD = static_cast<T*>(p); }, size != 0 ? size : sizeof(T),
                  after_restore};
}

// Every buffer of the run, in the order start-up allocates them; the music block comes last, after
// the object is loaded.
constexpr Buffer BUFFERS[] = {
    buffer<&DemoContext::work_frame>(false),       buffer<&DemoContext::blend_frame>(true),
    buffer<&DemoContext::history_frame>(true),     buffer<&DemoContext::sprite_sheet>(true),
    buffer<&DemoContext::strip_overlay>(false),    buffer<&DemoContext::text_overlay>(false),
    buffer<&DemoContext::plasma_a>(false),         buffer<&DemoContext::plasma_b>(false),
    buffer<&DemoContext::music_block>(true, MUSIC_BLOCK_SIZE),
};
constexpr std::size_t MUSIC_BLOCK_BUFFER = std::size(BUFFERS) - 1;

// Allocates buffers first to end - 1; false as soon as one cannot be had.
bool allocate_buffers(DemoContext& demo, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
        void* p = dos_malloc(BUFFERS[i].size);
        BUFFERS[i].set(demo, p);
        if (p == nullptr) return false;
    }
    return true;
}

// Releases the buffers, in table order, of one kind; those never allocated are null.
void release_buffers(DemoContext& demo, bool after_restore) {
    for (const Buffer& b : BUFFERS) {
        if (b.after_restore != after_restore) continue;
        dos_free(b.pointer(demo));
        b.set(demo, nullptr);
    }
}

void release_buffers() {
    release_buffers(context, false);
    release_buffers(context, true);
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

    if (!allocate_buffers(context, 0, MUSIC_BLOCK_BUFFER)) {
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
    view_width = VIEW3D_WIDTH;
    view_height = VIEW3D_HEIGHT;
    if (!load_object(object_table(), &context.object_texture)) {
        abandon_start_up();
        return;
    }
    // The screen tables are first read by the quadrant scene, which waits for them: they are
    // built meanwhile, so the first frame does not wait for them.
    start_screen_tables();

    const std::size_t module_size = module_image_size();
    if (!allocate_buffers(context, MUSIC_BLOCK_BUFFER, std::size(BUFFERS)) || module_size > MODULE_AREA_SIZE) {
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

    for (const Scene& scene : SCENE_TABLE) {
        report_scene_started(scene.number);
        if (scene.run(context) == FrameOutcome::QUIT) break;
    }
    shut_down(context);
}

void shut_down(DemoContext& demo) {
    abandon_screen_tables();  // a run that ends before the quadrant scene leaves them unfinished
    music_stop();
    release_buffers(demo, false);
    vbe_restore(demo.video_mode);
    // Released here too rather than left to process exit, so the program can run again.
    release_buffers(demo, true);
    unload_object();
}

}  // namespace tesmarak
