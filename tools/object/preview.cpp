// Renders frames of the object over the tunnel, as the object scene draws them, into PNG files:
//   object_preview <folder> [checker]
// frame_<n>.png is display frame n (frame 1 shows the tunnel alone). With "checker" the texture
// is a coloured checkerboard, which shows the texture mapping plainly.
#include <cstdio>
#include <string>
#include <vector>

#include "content/content.h"
#include "object3d/object3d.h"
#include "host/png_writer.h"

namespace {

using namespace tesmarak;

bool write_display_png(const std::string& path, const uint16_t* display) {
    std::vector<uint8_t> png;
    std::string error;
    return encode_png(display, SCREEN_WIDTH, SCREEN_HEIGHT, 1, png) && write_file(path, png, error);
}

void fill_texture(Texture32& texture, bool checker) {
    if (checker) {
        for (uint32_t v = 0; v < 256; ++v)
            for (uint32_t u = 0; u < 256; ++u) {
                // Squares are 32 texels wide: u = 40, v = 10 gives 1 + 0, which is odd and so
                // dark. Dark squares shift in colour with u and light ones with v, so the two
                // directions can be told apart.
                const bool dark = ((u >> 5) + (v >> 5)) & 1;
                texture.texels[v * 256 + u] = dark ? 0x203060u + (u << 16) : 0xF0F0F0u - (v << 8);
            }
        return;
    }
    static Palette palette_a, palette_b, gray;
    static PlasmaMap plasma_a, plasma_b;
    build_palettes(palette_a, palette_b, gray);
    generate_plasma(plasma_a, 983, 14479);
    generate_plasma(plasma_b, 894, 18751);
    mix_texture(plasma_a, plasma_b, palette_a, palette_b, mixed_texture);
    for (int i = 0; i < 65536; ++i) {
        // The mix holds three bytes per texel, while Texture32 takes one word. The first byte goes
        // to bits 16 to 23 and the third to bits 0 to 7, the same layout as the checkerboard
        // constants.
        const uint8_t* t = mixed_texture.bytes + 3 * i;
        texture.texels[i] = static_cast<uint32_t>(t[0]) << 16 | static_cast<uint32_t>(t[1]) << 8 | t[2];
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const bool checker = argc > 2 && std::string(argv[2]) == "checker";
    static Texture32 texture;
    static Frame32 frame;
    static uint16_t display[SCREEN_PIXELS];

    view_width = VIEW3D_WIDTH;
    view_height = VIEW3D_HEIGHT;
    if (!load_object(object_table(), &texture)) return 1;
    fill_texture(texture, checker);

    const int shown[] = {1, 2, 20, 45, 70, 100, 140, 200, 260, 330};
    float orbit_x = 0, orbit_y = 0, orbit_z = 0;
    int next = 0;
    // Every frame up to the last one shown is rendered, though only ten are saved, because the
    // camera and orbit angles build up step by step and frame 330 depends on all the updates
    // before it.
    for (int n = 1; n <= shown[std::size(shown) - 1]; ++n) {
        render_tunnel_background(camera.target_x, camera.target_y, camera.target_z, camera.angle_x, camera.angle_y,
                                 camera.angle_z, texture, frame);
        transform_object(object3d);
        project_object(object3d);
        draw_object(object3d, frame);
        // The camera moves only after the drawing, so frame 1 uses its starting state and the
        // update in frame n receives n - 1 steps of each orbit angle.
        update_camera(camera, orbit_x, orbit_y, orbit_z);
        orbit_x += 0.0348888f;
        orbit_y += 0.0174444f;
        orbit_z += 0.0523332f;
        present_frame32(frame, display);
        clear_zbuffer();
        // The list must stay in ascending order, since only the entry at next is compared. After
        // the last entry next is past the end of the array, but the loop ends on that same frame.
        if (n == shown[next]) {
            const std::string path = folder + "/frame_" + std::to_string(n) + ".png";
            if (!write_display_png(path, display)) return 1;
            ++next;
        }
    }
    unload_object();
    return 0;
}
