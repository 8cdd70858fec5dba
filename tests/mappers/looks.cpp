// Not a test: renders one frame of each mapper from the demo's own content, and the content
// itself, as PNG files for looking at them. What the pictures must hold is checked by the
// mapper tests with textures designed to show faults.
// Usage: mapper_looks [output folder]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "content/content.h"
#include "effects/effects.h"
#include "support/picture_png.h"

namespace tesmarak {
namespace {

struct DemoContent {
    Palette palette_a, palette_b, gray;
    PlasmaMap plasma_a, plasma_b;
};

std::unique_ptr<Frame16> black_frame() {
    auto frame = std::make_unique<Frame16>();
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), uint16_t{0});
    return frame;
}

// The title scene's first frame: the plane with its fade to black in the distance.
std::unique_ptr<Frame16> plane() {
    auto frame = black_frame();
    const PlaneCamera camera{.eye_z = 60, .pitch = 109.90728f, .yaw = 0.03f, .roll = 110.09816f, .plane_distance = 275};
    for (int b = 0; b < BLOCK_GRID_ROWS; ++b)
        for (int a = 0; a < BLOCK_GRID_COLUMNS; ++a)
            render_plane_block(a, b, camera, *frame, mixed_texture, {plane_u_grid, plane_v_grid, plane_shade_grid});
    return frame;
}

// The particle scene's first frame: inside the sphere, eye at (2048, 48, 0), spun by -0.013.
std::unique_ptr<Frame16> sphere() {
    auto frame = black_frame();
    for (int row = 0; row < BLOCK_GRID_ROWS; ++row)
        for (int column = 0; column < BLOCK_GRID_COLUMNS; ++column)
            render_sphere_block(*frame, column, row, {.eye_x = 2048, .eye_y = 48, .gamma = -0.013f, .radius = 4000},
                                mixed_texture);
    return frame;
}

// The credits scene's first frame: swing about 110, grid scale 1.9985869, scroll 30.
std::unique_ptr<Frame16> deformation(const DemoContent& content) {
    auto u = std::make_unique<DeformGrid>();
    auto v = std::make_unique<DeformGrid>();
    const float swing = 109.91728f, scale = 1.9985869f;
    compute_deform_grid(swing, swing, swing + scale, scale, *u, *v, 40, 30);
    auto frame = black_frame();
    render_deform_grid(*frame, content.plasma_a, content.plasma_b, content.palette_a, content.palette_b, 40, 30, *u,
                       *v, 30);
    return frame;
}

// The quadrant scene's four patterns with the scroll of a frame in, no flash.
std::unique_ptr<Frame16> quadrants() {
    auto frame = black_frame();
    const int scroll = 1200;
    render_table_quadrant(-scroll, scroll, mixed_texture, angle_table, ripple_table, 160, 0, *frame, 0);
    render_table_quadrant(scroll, scroll, mixed_texture, sphere_longitude_table, sphere_latitude_table, 0, 0, *frame,
                          0);
    render_table_quadrant(scroll, -scroll, mixed_texture, double_angle_table, depth_table, 0, 120, *frame, 0);
    render_table_quadrant(-scroll, -scroll, mixed_texture, angle_table, radius_table, 160, 120, *frame, 0);
    return frame;
}

}  // namespace
}  // namespace tesmarak

int main(int argc, char** argv) {
    using namespace tesmarak;
    namespace png = tesmarak::testing;
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(folder);
    auto path = [&](const char* name) { return (folder / name).string(); };

    auto content = std::make_unique<DemoContent>();
    build_palettes(content->palette_a, content->palette_b, content->gray);
    generate_plasma(content->plasma_a, 983, 14479);
    generate_plasma(content->plasma_b, 894, 18751);
    mix_texture(content->plasma_a, content->plasma_b, content->palette_a, content->palette_b, mixed_texture);
    build_sine_tables();
    build_screen_tables();

    bool ok = png::write_gray_png(path("plasma_a.png"), content->plasma_a.values, 256, 256) &&
              png::write_gray_png(path("plasma_b.png"), content->plasma_b.values, 256, 256) &&
              png::write_png(path("mixed_texture.png"), mixed_texture);
    const struct {
        const ScreenTable& table;
        const char* name;
    } tables[] = {{radius_table, "radius_table.png"},
                  {angle_table, "angle_table.png"},
                  {double_angle_table, "double_angle_table.png"},
                  {depth_table, "depth_table.png"},
                  {ripple_table, "ripple_table.png"},
                  {sphere_latitude_table, "sphere_latitude_table.png"},
                  {sphere_longitude_table, "sphere_longitude_table.png"}};
    for (const auto& t : tables) ok = ok && png::write_gray_png(path(t.name), t.table.entries, 320, 240);
    ok = ok && png::write_png(path("plane.png"), *plane()) && png::write_png(path("sphere.png"), *sphere()) &&
         png::write_png(path("deformation.png"), *deformation(*content)) &&
         png::write_png(path("quadrants.png"), *quadrants());
    if (!ok) {
        std::fprintf(stderr, "mapper_looks: cannot write the pictures into %s\n", folder.string().c_str());
        return 1;
    }
    std::printf("mapper pictures in %s\n", folder.string().c_str());
    return 0;
}
