#include <cstring>
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <tmmintrin.h>
#endif

#include "driver/frame.h"
#include "object3d/object3d.h"
#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

namespace {

constexpr int TEXELS = 65536;

// Texels first to last - 1 read four source bytes at once: bytes (first, second, third, next)
// of texel i, byte-swapped and shifted down, are 0x00 first second third.
void convert_texels(const uint8_t* source, uint32_t* target, int first, int last) {
    for (int i = first; i < last; ++i) {
        uint32_t four;
        std::memcpy(&four, source + 3 * i, sizeof four);
        target[i] = __builtin_bswap32(four) >> 8;
    }
}

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
// Four texels from each 16-byte load: bytes 3j + 2, 3j + 1, 3j and a zero for texel j.
__attribute__((target("ssse3"))) void convert_texels_ssse3(const uint8_t* source, uint32_t* target) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    int i = 0;
    for (; i + 4 < TEXELS; i += 4) {  // a load reads 4 bytes past its texels: not for the last ones
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_shuffle_epi8(bytes, order));
    }
    convert_texels(source, target, i, TEXELS - 1);
}
#endif

// Texel bytes (first, second, third) become 0x00 first second third: the first byte, the texel's
// red, lands in bits 16 to 23, where the 32-bit output takes blue.
void convert_texture(const RgbTexture& source, Texture32& target) {
    constexpr int LAST = TEXELS - 1;  // its four-byte read would pass the end of the source
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
    if (__builtin_cpu_supports("ssse3")) {
        convert_texels_ssse3(source.bytes, target.texels);
    } else {
        convert_texels(source.bytes, target.texels, 0, LAST);
    }
#else
    convert_texels(source.bytes, target.texels, 0, LAST);
#endif
    const uint8_t* texel = &source.bytes[3 * LAST];
    target.texels[LAST] = static_cast<uint32_t>(texel[0]) << 16 | static_cast<uint32_t>(texel[1]) << 8 | texel[2];
}

// The object's texture as RGB565, made at the scene's entry.
Texture565 object_texture_565;

// The display rows the 200-row picture leaves black: 0 to 19 and 220 to 239. Every other row of
// the screen is written by each frame before it is shown, and the frame buffer's bytes after
// the screen are never shown.
void clear_display_borders(uint16_t* display) {
    constexpr std::size_t BORDER_BYTES = sizeof(uint16_t) * SCREEN_WIDTH * PRESENT_FIRST_ROW;
    std::memset(display, 0, BORDER_BYTES);
    std::memset(display + (PRESENT_FIRST_ROW + VIEW3D_HEIGHT) * SCREEN_WIDTH, 0, BORDER_BYTES);
}

// The three Frame16 buffers are not shown in this scene, only left cleared for the next one, so
// they are cleared a slice after each frame, and whatever is left when the scene ends.
class TrailClearing {
public:
    explicit TrailClearing(DemoContext& context)
        : frames_{context.blend_frame, context.history_frame, context.work_frame} {}
    void next_slice() {
        if (done_ == TOTAL_SLICES) return;
        Frame16& frame = *frames_[done_ / SLICES_PER_FRAME];
        std::memset(frame.pixels + (done_ % SLICES_PER_FRAME) * SLICE_PIXELS, 0, SLICE_PIXELS * sizeof(uint16_t));
        ++done_;
    }
    FrameOutcome finish(FrameOutcome outcome) {
        while (done_ < TOTAL_SLICES) next_slice();
        return outcome;
    }

private:
    static constexpr int SLICES_PER_FRAME = 8;
    static constexpr int TOTAL_SLICES = 3 * SLICES_PER_FRAME;
    static constexpr int SLICE_PIXELS = SCREEN_PIXELS / SLICES_PER_FRAME;
    Frame16* frames_[3];
    int done_ = 0;
};

}  // namespace

FrameOutcome run_object_scene(DemoContext& context) {
    convert_texture(mixed_texture, context.object_texture);
    TrailClearing trail(context);
    uint16_t* display = reinterpret_cast<uint16_t*>(context.video_mode->frame_buffer);
    clear_display_borders(display);

    // The tunnel and the object are drawn straight into the picture's rows as RGB565, the words
    // present_frame32 would make of the 32-bit frame; Frame32 is left as it is.
    convert_texture_565(context.object_texture, object_texture_565);
    uint16_t* picture = display + PRESENT_FIRST_ROW * SCREEN_WIDTH;
    bool first_frame = true;
    for (;;) {
        trace_tunnel_grid(camera.target_x, camera.target_y, camera.target_z, camera.angle_x, camera.angle_y,
                          camera.angle_z);
        draw_tunnel_grid_565(tunnel_grid, context.object_texture, picture);
        transform_object(object3d);
        project_object(object3d);
        draw_object_565(object3d, object_texture_565, picture);
        // The view for the next frame: the first frame is drawn with the angles loading left.
        update_camera(camera, orbit_angle_x, orbit_angle_y, orbit_angle_z);
        advance_orbit_angles();
        show_frame();
        // Reset after presenting: during the first frame the depth buffer still holds zeros, so
        // the object does not show until the second frame. After the first clear only the rows
        // the object covered hold other depths.
        if (first_frame) {
            clear_zbuffer();
            first_frame = false;
        } else {
            clear_zbuffer_under(object3d);
        }
        trail.next_slice();
        if (esc_pressed()) return trail.finish(FrameOutcome::QUIT);
        read_sync(context);
        if (context.last_sync == OBJECT_END_SYNC) return trail.finish(FrameOutcome::SCENE_END);
    }
}

}  // namespace tesmarak
