#include "host/gentle_flashes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/flash_analysis.h"

namespace tesmarak {
namespace {

constexpr int BLOCKS_X = SCREEN_WIDTH / GENTLE_BLOCK, BLOCKS_Y = SCREEN_HEIGHT / GENTLE_BLOCK;

// The linear value of each 5- and 6-bit level, widened as the display shows it (31 -> 255).
struct Levels {
    double five[32];
    double six[64];
    Levels() {
        for (int i = 0; i < 32; ++i) five[i] = flash::srgb_to_linear(static_cast<uint8_t>(i << 3 | i >> 2));
        for (int i = 0; i < 64; ++i) six[i] = flash::srgb_to_linear(static_cast<uint8_t>(i << 2 | i >> 4));
    }
};
const Levels levels;

// Ordered-dither thresholds of a 4 x 4 block, (rank + 0.5) / 16.
constexpr double DITHER[4][4] = {{0.5 / 16, 8.5 / 16, 2.5 / 16, 10.5 / 16},
                                 {12.5 / 16, 4.5 / 16, 14.5 / 16, 6.5 / 16},
                                 {3.5 / 16, 11.5 / 16, 1.5 / 16, 9.5 / 16},
                                 {15.5 / 16, 7.5 / 16, 13.5 / 16, 5.5 / 16}};

// The level of `table` (ascending) for linear value v: the one below, or the one above when v's
// place between them passes the threshold.
int dithered_level(const double* table, int count, double v, double threshold) {
    const int low = static_cast<int>(std::upper_bound(table, table + count, v) - table) - 1;
    if (low < 0) return 0;
    if (low >= count - 1) return count - 1;
    const double place = (v - table[low]) / (table[low + 1] - table[low]);
    return place > threshold ? low + 1 : low;
}

void copy_block(const Frame16& from, Frame16& to, int bx, int by) {
    for (int y = 0; y < GENTLE_BLOCK; ++y) {
        const int at = (by * GENTLE_BLOCK + y) * SCREEN_WIDTH + bx * GENTLE_BLOCK;
        std::memcpy(to.pixels + at, from.pixels + at, GENTLE_BLOCK * sizeof(uint16_t));
    }
}

// The demo's block scaled in linear light from mean luminance `mean` to `target`: toward black
// (each channel times target / mean) or toward white (each channel's distance from white times
// (1 - target) / (1 - mean)), so that the mean is the target before dithering.
void scale_block(const Frame16& demo, Frame16& out, int bx, int by, double mean, double target) {
    const bool darker = target < mean;
    const double k = darker ? target / mean : (1 - target) / (1 - mean);
    for (int y = 0; y < GENTLE_BLOCK; ++y) {
        const int at = (by * GENTLE_BLOCK + y) * SCREEN_WIDTH + bx * GENTLE_BLOCK;
        for (int x = 0; x < GENTLE_BLOCK; ++x) {
            const uint16_t p = demo.pixels[at + x];
            const double c[3] = {levels.five[p >> 11], levels.six[(p >> 5) & 0x3F], levels.five[p & 0x1F]};
            double v[3];
            for (int i = 0; i < 3; ++i) v[i] = darker ? c[i] * k : 1 - (1 - c[i]) * k;
            const double t = DITHER[y][x];
            const int r = dithered_level(levels.five, 32, v[0], t);
            const int g = dithered_level(levels.six, 64, v[1], t);
            const int b = dithered_level(levels.five, 32, v[2], t);
            out.pixels[at + x] = static_cast<uint16_t>(r << 11 | g << 5 | b);
        }
    }
}

void widen(const Frame16& picture, std::vector<uint8_t>& rgb) {
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const unsigned p = picture.pixels[i], r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        rgb[3 * static_cast<std::size_t>(i)] = static_cast<uint8_t>(r << 3 | r >> 2);
        rgb[3 * static_cast<std::size_t>(i) + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        rgb[3 * static_cast<std::size_t>(i) + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
}

void widen_block(const Frame16& picture, std::vector<uint8_t>& rgb, int bx, int by) {
    for (int y = 0; y < GENTLE_BLOCK; ++y) {
        for (int x = 0; x < GENTLE_BLOCK; ++x) {
            const std::size_t i = static_cast<std::size_t>((by * GENTLE_BLOCK + y) * SCREEN_WIDTH + bx * GENTLE_BLOCK + x);
            const unsigned p = picture.pixels[i], r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
            rgb[3 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
            rgb[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            rgb[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
    }
}

}  // namespace

struct GentleFlashState {
    // The flash analysis of the pictures shown.
    flash::Analyser analyser{SCREEN_WIDTH, SCREEN_HEIGHT, flash::geometry_for(flash::default_viewing(), SCREEN_HEIGHT)};
    std::vector<uint8_t> rgb = std::vector<uint8_t>(SCREEN_PIXELS * 3);
    // By block: in a field with five changes in the last second, where no new flash may start.
    std::vector<uint8_t> held;
    Frame16 last{};             // the picture shown last
};

GentleFlashes::GentleFlashes() : state(std::make_unique<GentleFlashState>()) {
    // The analysis's cells are the filter's blocks.
    if (state->analyser.columns() != BLOCKS_X || state->analyser.rows() != BLOCKS_Y) std::abort();
}
GentleFlashes::~GentleFlashes() = default;

bool gentle_flashes(GentleFlashes& filter, const Frame16& demo, Frame16& shown, bool on) {
    GentleFlashState& s = *filter.state;
    std::memcpy(shown.pixels, demo.pixels, sizeof demo.pixels);
    widen(demo, s.rgb);
    if (on) {
        s.analyser.mark_flashing(flash::MAX_CHANGES - 1, s.held);
        for (int by = 0; by < BLOCKS_Y; ++by) {
            for (int bx = 0; bx < BLOCKS_X; ++bx) {
                const std::size_t cell = static_cast<std::size_t>(by * BLOCKS_X + bx);
                if (!s.held[cell]) continue;
                const int x0 = bx * GENTLE_BLOCK, y0 = by * GENTLE_BLOCK;
                const flash::CellValues v = flash::cell_values(s.rgb.data(), SCREEN_WIDTH, x0, y0, GENTLE_BLOCK, GENTLE_BLOCK);
                const int change = s.analyser.completes_change(cell, v);
                // A flash begun may always end: a field's changes alternate, so after its fifth
                // (up) and sixth (down) it needs an up for the seventh, which is held.
                if (change <= 0) continue;
                // The demo's block would flash once more: brought back inside the band instead, or
                // failing that (a red change, or dithering that overshoots) shown as before.
                double above = 0, below = 0;
                s.analyser.luminance_band(cell, above, below);
                const double target = std::clamp(v.luminance, above + GENTLE_MARGIN, below - GENTLE_MARGIN);
                bool done = false;
                if (target > 0 && target < 1 && target != v.luminance) {
                    scale_block(demo, shown, bx, by, v.luminance, target);
                    widen_block(shown, s.rgb, bx, by);
                    done = !s.analyser.completes_change(
                        cell, flash::cell_values(s.rgb.data(), SCREEN_WIDTH, x0, y0, GENTLE_BLOCK, GENTLE_BLOCK));
                }
                if (!done) {
                    copy_block(s.last, shown, bx, by);
                    widen_block(shown, s.rgb, bx, by);
                }
            }
        }
    }
    s.analyser.add(s.rgb.data());
    s.last = shown;
    return std::memcmp(shown.pixels, demo.pixels, sizeof demo.pixels) != 0;
}

}  // namespace tesmarak
