// Renders one frame of each mapper from the demo's own content and writes it as PNG under
// <build>/looks, for looking at. Each picture is checked for the property that matters most.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "content/content.h"
#include "effects/effects.h"
#include "fixtures.h"
#include "png_writer.h"

namespace tesmarak {
namespace {

// Checks and saves pictures drawn from one set of demo content. The suite builds the palettes and
// plasma maps once into a shared heap object, and the mixed texture and lookup tables into globals
// that the tests then read. A rendering test fills its own frame with the sentinel colour, draws,
// checks which pixels were reached and that the picture has enough colours, and then writes the
// PNG.
struct DemoContent {
    Palette palette_a, palette_b, gray;
    PlasmaMap plasma_a, plasma_b;
};

class Looks : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The order matters: mix_texture reads both plasma
    // maps and both palettes, so these must be filled before it.
    static void SetUpTestSuite() {
        content = new DemoContent;
        reset_content_state();
        reset_effects_state();
        build_palettes(content->palette_a, content->palette_b, content->gray);
        generate_plasma(content->plasma_a, 983, 14479);
        generate_plasma(content->plasma_b, 894, 18751);
        mix_texture(content->plasma_a, content->plasma_b, content->palette_a, content->palette_b, mixed_texture);
        build_sine_tables();
        build_screen_tables();
    }
    static void TearDownTestSuite() {
        delete content;
        reset_content_state();
        reset_effects_state();
    }
    static std::string path(const char* name) { return testing::looks_folder() + "/" + name; }
    // Puts every pixel into a set and returns its size. Sentinel pixels still in the frame count
    // as one colour, so a wholly undrawn frame gives 1.
    static int colours(const Frame16& f) { return static_cast<int>(std::set<uint16_t>(std::begin(f.pixels), std::end(f.pixels)).size()); }

    // Static because googletest creates a new fixture object for each test, while this content has
    // to last for the whole suite.
    static DemoContent* content;
};
DemoContent* Looks::content = nullptr;

TEST_F(Looks, Content) {
    EXPECT_TRUE(testing::write_gray_png(path("plasma_a.png"), content->plasma_a.values, 256, 256));
    EXPECT_TRUE(testing::write_gray_png(path("plasma_b.png"), content->plasma_b.values, 256, 256));
    EXPECT_TRUE(testing::write_png(path("mixed_texture.png"), mixed_texture));
    // Paired by index with the names below, so both arrays must keep the same order and length.
    const ScreenTable* tables[] = {&radius_table, &angle_table, &double_angle_table, &depth_table,
                                   &ripple_table, &sphere_latitude_table, &sphere_longitude_table};
    const char* names[] = {"radius_table.png", "angle_table.png", "double_angle_table.png", "depth_table.png",
                           "ripple_table.png", "sphere_latitude_table.png", "sphere_longitude_table.png"};
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(testing::write_gray_png(path(names[i]), tables[i]->entries, 320, 240));
}

// The title scene's first frame: the plane with its fade to black in the distance.
TEST_F(Looks, Plane) {
    auto frame = std::make_unique<Frame16>();
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL);
    // Each block is interpolated between its own grid point and those to the left, above and
    // diagonally above left. Going row by row computes these three first.
    for (int b = 0; b < 30; ++b)
        for (int a = 0; a < 40; ++a)
            render_plane_block(a, b, 0, 0, 60, 109.90728f, 0.03f, 110.09816f, 275, *frame, mixed_texture, 0,
                               plane_u_grid, plane_v_grid, plane_shade_grid);
    // Must run before the sentinel is replaced below. Blocks start at 8a - 4, so columns 1 to 39
    // cover x from 4 to 315 and leave 4 pixels on either side.
    EXPECT_TRUE(testing::border_untouched(*frame));
    EXPECT_GT(colours(*frame), 50);  // not flat
    // Turns the border and any skipped pixels black, so the sentinel colour does not show in the
    // picture.
    std::replace(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL, uint16_t{0});
    EXPECT_TRUE(testing::write_png(path("plane.png"), *frame));
}

// The particle scene's first frame: inside the sphere, eye at (2048, 48, 0), spun by -0.013.
TEST_F(Looks, Sphere) {
    auto frame = std::make_unique<Frame16>();
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL);
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 40; ++column)
            render_sphere_block(*frame, column, row, 2048, 48, 0, 0.0f, 0.0f, -0.013f, 4000, mixed_texture);
    EXPECT_TRUE(testing::border_untouched(*frame));
    EXPECT_GT(colours(*frame), 50);  // not flat
    std::replace(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL, uint16_t{0});
    EXPECT_TRUE(testing::write_png(path("sphere.png"), *frame));
}

// The credits scene's first frame: swing about 110, grid scale 1.9985869, scroll 30.
TEST_F(Looks, Deformation) {
    auto u = std::make_unique<DeformGrid>();
    auto v = std::make_unique<DeformGrid>();
    const float swing = 109.91728f, scale = 1.9985869f;
    // The grid must be computed before rendering and with the same 40 x 30 size, because a row of
    // points is columns + 1 values long.
    compute_deform_grid(swing, swing, swing + scale, scale, *u, *v, 40, 30);
    auto frame = std::make_unique<Frame16>();
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL);
    render_deform_grid(*frame, content->plasma_a, content->plasma_b, content->palette_a, content->palette_b, 40, 30,
                       *u, *v, 30);
    // Unlike the block mappers, this one leaves no border: 40 x 30 cells of 8 x 8 pixels fill all
    // of 320 x 240.
    EXPECT_EQ(std::count(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL), 0);
    EXPECT_GT(colours(*frame), 50);  // not flat
    EXPECT_TRUE(testing::write_png(path("deformation.png"), *frame));
}

// The quadrant scene's four patterns with the scroll of a frame in, no flash.
TEST_F(Looks, Quadrants) {
    auto frame = std::make_unique<Frame16>();
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL);
    const int scroll = 1200;
    // The four calls start at the corners of 160 x 120 quarters, and each uses a different pair of
    // scroll signs.
    render_table_quadrant(-scroll, scroll, mixed_texture, angle_table, ripple_table, 160, 0, *frame, 0);
    render_table_quadrant(scroll, scroll, mixed_texture, sphere_longitude_table, sphere_latitude_table, 0, 0, *frame,
                          0);
    render_table_quadrant(scroll, -scroll, mixed_texture, double_angle_table, depth_table, 0, 120, *frame, 0);
    render_table_quadrant(-scroll, -scroll, mixed_texture, angle_table, radius_table, 160, 120, *frame, 0);
    // A gap between quadrants, or one left undrawn, would show up here as remaining sentinel
    // pixels.
    EXPECT_EQ(std::count(std::begin(frame->pixels), std::end(frame->pixels), testing::SENTINEL), 0);
    EXPECT_GT(colours(*frame), 50);  // not flat
    EXPECT_TRUE(testing::write_png(path("quadrants.png"), *frame));
}

}  // namespace
}  // namespace tesmarak
