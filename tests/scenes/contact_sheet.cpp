// Plays the whole demo headless on the virtual clock with the embedded song and writes a contact
// sheet of frames at the song's cue moments (4 frames of 320 x 240 a row), plus each frame on
// its own, for looking at them.
// Usage: scene_contact_sheet [output folder]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "pc/clock.h"
#include "support/picture_png.h"

namespace tesmarak {
namespace {

// Runs the demo once to completion and only then writes pictures. While run_demo plays, the
// observer hook take_shots compares the clock with the next entry of SHOTS and copies the shown
// frame into captures. Afterwards main tiles those copies into one sheet and saves each
// separately. SHOTS, captures and the sheet's cells share one index, and next_shot counts how many
// entries are filled.
struct Shot {
    double seconds;  // song time
    const char* name;
};

// Moments after the song's cues: fades and blur cycles take about a second to show.
const Shot SHOTS[] = {
    {10.0, "title, black silhouette"},      {15.0, "title after cue 1"},
    {29.6, "title fading out on cue 2"},     {32.3, "credit 1, sharp"},
    {40.0, "credit 2, sharp"},               {44.0, "credit 2, smeared"},
    {47.7, "credit 3, sharp"},               {58.0, "particles in the sphere"},
    {68.0, "particles, later"},              {69.3, "quadrants, first flash"},
    {76.0, "quadrants"},                     {84.0, "quadrants, near the end"},
    {85.0, "greeting 1"},                    {85.72, "greeting 1 leaving its trail"},
    {93.0, "greetings"},                     {99.88, "object scene, first frames"},
    {104.0, "object in the tunnel"},         {112.0, "object, later"},
    {120.0, "closing word"},                 {145.0, "closing word, later"},
};
constexpr size_t SHOT_COUNT = sizeof SHOTS / sizeof SHOTS[0];

struct Capture {
    std::vector<uint16_t> pixels;
    int scene = 0;
    // Clock time of the frame taken, which can be slightly later than the time its Shot asks for.
    double seconds = 0;
};
std::vector<Capture> captures(SHOT_COUNT);
size_t next_shot = 0;

void take_shots(const Frame16& shown, int64_t, int scene, void*) {
    const double now = static_cast<double>(clock_now()) / CLOCK_RATE;
    while (next_shot < SHOT_COUNT && now >= SHOTS[next_shot].seconds) {
        captures[next_shot] = {std::vector<uint16_t>(shown.pixels, shown.pixels + SCREEN_PIXELS), scene, now};
        ++next_shot;
    }
}

}  // namespace
}  // namespace tesmarak

int main(int argc, char** argv) {
    using namespace tesmarak;
    const std::string folder = argc > 1 ? argv[1] : ".";
    Host host;
    host.picture = take_shots;
    run_demo_with_host(host);

    constexpr int COLUMNS = 4;
    const int rows = static_cast<int>((SHOT_COUNT + COLUMNS - 1) / COLUMNS);
    const int width = COLUMNS * SCREEN_WIDTH;
    std::vector<uint16_t> sheet(static_cast<size_t>(width) * static_cast<size_t>(rows) * SCREEN_HEIGHT, 0x4208);
    for (size_t k = 0; k < next_shot; ++k) {
        const int x0 = static_cast<int>(k % COLUMNS) * SCREEN_WIDTH;
        const int y0 = static_cast<int>(k / COLUMNS) * SCREEN_HEIGHT;
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            std::memcpy(&sheet[static_cast<size_t>((y0 + y) * width + x0)], &captures[k].pixels[y * SCREEN_WIDTH],
                        SCREEN_WIDTH * sizeof(uint16_t));
        }
        const std::string file = folder + "/frame_" + std::to_string(k) + ".png";
        testing::write_rgb565_png(file, captures[k].pixels.data(), SCREEN_WIDTH, SCREEN_HEIGHT);
        std::printf("%2zu (row %zu, column %zu) %7.3f s, scene %d: %s\n", k, k / COLUMNS, k % COLUMNS,
                    captures[k].seconds, captures[k].scene, SHOTS[k].name);
    }
    const std::string file = folder + "/contact_sheet.png";
    if (next_shot != SHOT_COUNT || !testing::write_rgb565_png(file, sheet.data(), width, rows * SCREEN_HEIGHT)) {
        std::fprintf(stderr, "only %zu of %zu frames taken\n", next_shot, SHOT_COUNT);
        return 1;
    }
    std::printf("%s\n", file.c_str());
    return 0;
}
