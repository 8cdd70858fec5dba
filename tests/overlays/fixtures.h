// Shared fixtures of the overlay tests: the gray palette, the particle sprite sheet and the
// glyph cells as the sheet's layout defines them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/types.h"
#include "effects/effects.h"

namespace tesmarak::test {

inline Palette make_gray_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) p.entries[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    return p;
}

// Glyph-sheet rows 60 to 199 on a cleared 320 x 240 sheet: only the glow remains.
inline std::unique_ptr<Overlay8> make_sprite_sheet() {
    auto sheet = std::make_unique<Overlay8>();
    std::memset(sheet->pixels, 0, sizeof sheet->pixels);
    std::memcpy(sheet->pixels + 60 * 320, glyph_sheet() + 60 * 320, 140 * 320);
    return sheet;
}

struct Cell {
    char letter;
    int left, top, right, bottom;  // sheet columns and rows, inclusive
};

inline constexpr std::array<Cell, 26> GLYPH_CELLS = {{
    {'a', 4, 8, 23, 24},     {'b', 25, 8, 44, 24},    {'c', 46, 8, 64, 24},    {'d', 67, 8, 86, 24},
    {'e', 89, 8, 107, 24},   {'f', 110, 8, 129, 24},  {'g', 132, 8, 150, 24},  {'h', 153, 8, 171, 24},
    {'i', 173, 8, 179, 24},  {'j', 180, 8, 190, 24},  {'k', 193, 8, 211, 24},  {'l', 213, 8, 219, 24},
    {'m', 222, 8, 248, 24},  {'n', 251, 8, 269, 24},  {'o', 272, 8, 291, 24},  {'p', 294, 8, 313, 24},
    {'q', 4, 27, 23, 42},    {'r', 26, 27, 39, 42},   {'s', 41, 27, 60, 42},   {'t', 62, 27, 78, 42},
    {'u', 81, 27, 99, 42},   {'v', 102, 27, 121, 42}, {'w', 124, 27, 155, 42}, {'x', 159, 27, 178, 42},
    {'y', 182, 27, 201, 42}, {'z', 205, 27, 223, 42},
}};

inline const Cell& cell_of(char c) { return GLYPH_CELLS[c - 'a']; }

// An overlay with guard zones on both sides, to see writes outside the 76,800 bytes.
struct GuardedOverlay {
    static constexpr uint8_t GUARD = 0xA5;
    uint8_t before[4096];
    Overlay8 overlay;
    uint8_t after[4096];
    GuardedOverlay() {
        std::memset(before, GUARD, sizeof before);
        std::memset(after, GUARD, sizeof after);
        std::memset(overlay.pixels, 0, sizeof overlay.pixels);
    }
    bool guards_intact() const {
        for (uint8_t b : before) if (b != GUARD) return false;
        for (uint8_t b : after) if (b != GUARD) return false;
        return true;
    }
};

struct GuardedFrame {
    static constexpr uint16_t GUARD = 0x5AA5;
    uint16_t before[4096];
    Frame16 frame;
    uint16_t after[4096];
    explicit GuardedFrame(uint16_t fill = 0) {
        for (auto& g : before) g = GUARD;
        for (auto& g : after) g = GUARD;
        for (auto& p : frame.pixels) p = fill;
    }
    bool guards_intact() const {
        for (uint16_t g : before) if (g != GUARD) return false;
        for (uint16_t g : after) if (g != GUARD) return false;
        return true;
    }
};

}  // namespace tesmarak::test
