// Plays the seven scenes headless on scripted cues and writes a contact sheet of frames at their
// cue moments (4 x 4 frames of 320 x 240) plus each frame on its own, for looking at them.
// Usage: scene_contact_sheet [output folder]
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "png_file.h"
#include "scene_fixture.h"
#include "support/scripted_music.h"

namespace tesmarak {
namespace {

struct Capture {
    std::string name;
    std::vector<uint16_t> pixels;
};

struct Shot {
    int frame;
    const char* name;
};

// A script of runs of (value, frames); the last value is held. The frames listed in `shots` are
// taken from the display when their sync byte is read, right after they are shown.
struct Script {
    std::vector<std::pair<uint8_t, int>> runs;
    std::vector<Shot> shots;
};

std::vector<Capture> captures;

void play(testing::SceneBuffers& b, FrameOutcome (*scene)(DemoContext&), const Script& script) {
    std::vector<uint8_t> values;
    for (auto [value, count] : script.runs) values.insert(values.end(), static_cast<size_t>(count), value);
    const uint16_t* display = b.display;
    testing::script_music([values, script, display](int n) {
        for (const Shot& shot : script.shots) {
            if (shot.frame == n) captures.push_back({shot.name, std::vector<uint16_t>(display, display + SCREEN_PIXELS)});
        }
        return n < static_cast<int>(values.size()) ? values[static_cast<size_t>(n)] : values.back();
    });
    scene(b.context);
}

}  // namespace
}  // namespace tesmarak

int main(int argc, char** argv) {
    using namespace tesmarak;
    const std::string folder = argc > 1 ? argv[1] : ".";
    auto buffers = testing::make_scene_buffers();
    testing::SceneBuffers& b = *buffers;

    play(b, run_title_scene,
         {{{0, 60}, {1, 60}, {2, 12}, {0, 20}, {9, 1}},
          {{50, "1 title, black silhouette"}, {118, "1 title, after cue 1"}, {125, "1 title, fading out"}}});
    play(b, run_credits_scene,
         {{{9, 20}, {2, 80}, {3, 80}, {4, 80}, {5, 1}},
          {{45, "2 credit 1, sharpening"}, {75, "2 credit 1, sharp"}, {235, "2 credit 3, sharp"}}});
    play(b, run_particle_scene, {{{5, 300}, {1, 1}}, {{120, "3 particles"}, {299, "3 particles later"}}});
    const uint8_t quadrant_cues[] = {1, 1, 2, 4, 3, 5, 3, 2, 1, 4, 3, 4, 2};
    Script quadrant{{{1, 4}}, {{26, "4 quadrants, cues 1, 2, 4"}, {40, "4 quadrants, after cue 5"}}};
    for (uint8_t cue : quadrant_cues) quadrant.runs.push_back({cue, 6});
    quadrant.runs.push_back({8, 1});
    play(b, run_quadrant_scene, quadrant);
    play(b, run_greetings_scene,
         {{{8, 40}, {9, 40}, {8, 40}, {9, 10}, {1, 1}},
          {{30, "5 greeting 1"}, {42, "5 greeting 1 leaving its trail"}, {110, "5 greeting 2"}}});
    play(b, run_object_scene,
         {{{1, 300}, {2, 1}}, {{0, "6 object scene, first frame"}, {60, "6 object"}, {250, "6 object later"}}});
    play(b, run_closing_scene, {{{2, 150}, {7, 1}}, {{149, "7 closing word"}}});

    constexpr int COLUMNS = 4;
    const int rows = static_cast<int>((captures.size() + COLUMNS - 1) / COLUMNS);
    const int width = COLUMNS * SCREEN_WIDTH;
    std::vector<uint16_t> sheet(static_cast<size_t>(width) * static_cast<size_t>(rows) * SCREEN_HEIGHT, 0x4208);
    for (size_t k = 0; k < captures.size(); ++k) {
        const int x0 = static_cast<int>(k % COLUMNS) * SCREEN_WIDTH;
        const int y0 = static_cast<int>(k / COLUMNS) * SCREEN_HEIGHT;
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            std::memcpy(&sheet[static_cast<size_t>((y0 + y) * width + x0)], &captures[k].pixels[y * SCREEN_WIDTH],
                        SCREEN_WIDTH * sizeof(uint16_t));
        }
        const std::string file = folder + "/frame_" + std::to_string(k) + ".png";
        testing::write_rgb565_png(file.c_str(), captures[k].pixels.data(), SCREEN_WIDTH, SCREEN_HEIGHT);
        std::printf("%2zu (row %zu, column %zu): %s\n", k, k / COLUMNS, k % COLUMNS, captures[k].name.c_str());
    }
    const std::string file = folder + "/contact_sheet.png";
    if (!testing::write_rgb565_png(file.c_str(), sheet.data(), width, rows * SCREEN_HEIGHT)) return 1;
    std::printf("%s\n", file.c_str());
    return 0;
}
