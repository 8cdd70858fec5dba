#include <cstring>

#include "driver/frame.h"
#include "object3d/object3d.h"
#include "scenes/scene_common.h"
#include "scenes/scenes.h"

namespace tesmarak {

namespace {

constexpr std::size_t DISPLAY_CLEAR_BYTES = 2 * sizeof(Frame16);  // 307,200

// Texel bytes (first, second, third) become 0x00 first second third: the first byte, the texel's
// red, lands in bits 16 to 23, where the 32-bit output takes blue.
void convert_texture(const RgbTexture& source, Texture32& target) {
    for (int i = 0; i < 65536; ++i) {
        const uint8_t* texel = &source.bytes[3 * i];
        target.texels[i] = static_cast<uint32_t>(texel[0]) << 16 | static_cast<uint32_t>(texel[1]) << 8 | texel[2];
    }
}

}  // namespace

FrameOutcome run_object_scene(DemoContext& context) {
    convert_texture(mixed_texture, context.object_texture);
    clear_trail_frames(context);
    std::memset(&context.frame32, 0, sizeof context.frame32);
    // The screen and as many bytes again (the mapping is far larger). Display rows 0-19 and
    // 220-239 are never written again, so they stay black.
    uint16_t* display = reinterpret_cast<uint16_t*>(context.video_mode->frame_buffer);
    std::memset(display, 0, DISPLAY_CLEAR_BYTES);

    Frame32& frame = context.frame32.frame;
    for (;;) {
        render_tunnel_background(camera.target_x, camera.target_y, camera.target_z, camera.angle_x, camera.angle_y,
                                 camera.angle_z, context.object_texture, frame);
        transform_object(object3d);
        project_object(object3d);
        draw_object(object3d, frame);
        // The view for the next frame: the first frame is drawn with the angles loading left.
        update_camera(camera, orbit_angle_x, orbit_angle_y, orbit_angle_z);
        advance_orbit_angles();
        present_frame32(frame, display);
        show_frame();
        // Reset after presenting: during the first frame the depth buffer still holds zeros, so
        // the object does not show until the second frame.
        clear_zbuffer();
        if (esc_pressed()) return FrameOutcome::QUIT;
        read_sync(context);
        if (context.last_sync == OBJECT_END_SYNC) return FrameOutcome::SCENE_END;
    }
}

}  // namespace tesmarak
