// Small pictures designed to show faults in the mappers: asymmetric textures, sentinel frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/types.h"

namespace tesmarak::testing {

inline constexpr uint16_t SENTINEL = 0x5AA5;  // a frame colour no test texture produces by chance

inline uint16_t pack(int r, int g, int b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Texel (u, v) = (u, v, 7u + 3v mod 256): a swapped, flipped or shifted coordinate changes the colour.
inline std::unique_ptr<RgbTexture> coordinate_texture() {
    auto t = std::make_unique<RgbTexture>();
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            uint8_t* texel = t->bytes + (v * 256 + u) * 3;
            texel[0] = static_cast<uint8_t>(u);
            texel[1] = static_cast<uint8_t>(v);
            texel[2] = static_cast<uint8_t>(7 * u + 3 * v);
        }
    return t;
}

inline std::unique_ptr<Frame16> sentinel_frame() {
    auto f = std::make_unique<Frame16>();
    std::fill(std::begin(f->pixels), std::end(f->pixels), SENTINEL);
    return f;
}

// floor(((8 - j)(8 - k) q00 + j (8 - k) q10 + (8 - j) k q01 + j k q11) / 64): the block value at (j, k).
inline int32_t bilinear(int64_t q00, int64_t q10, int64_t q01, int64_t q11, int j, int k) {
    const int64_t sum = (8 - j) * (8 - k) * q00 + j * (8 - k) * q10 + (8 - j) * k * q01 + j * k * q11;
    return static_cast<int32_t>(sum >= 0 ? sum / 64 : -((-sum + 63) / 64));
}

// True when no pixel within 4 of the frame's edge differs from the sentinel.
inline bool border_untouched(const Frame16& f) {
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const bool border = x < 4 || x >= SCREEN_WIDTH - 4 || y < 4 || y >= SCREEN_HEIGHT - 4;
            if (border && f.pixels[y * SCREEN_WIDTH + x] != SENTINEL) return false;
        }
    return true;
}

}  // namespace tesmarak::testing
