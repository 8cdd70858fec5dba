// Quadrant table mapper: a 160 x 120 view of two 320 x 240 screen tables at half resolution, each
// entry plus a scroll giving a texel, brightened and packed.
#include <algorithm>
#include <cstdint>

#include "effects/effects.h"

namespace tesmarak {
namespace {

constexpr int QUADRANT_WIDTH = 160;
constexpr int QUADRANT_HEIGHT = 120;

inline int brighten(int channel, int brightness) { return std::clamp(wrap_add(channel, brightness), 0, 255); }

}  // namespace

void render_table_quadrant(int u_scroll, int v_scroll, const RgbTexture& texture, const ScreenTable& u_table,
                           const ScreenTable& v_table, int x0, int y0, Frame16& frame, int brightness) {
    render_table_quadrant_rows(u_scroll, v_scroll, texture, u_table, v_table, x0, y0, frame, brightness, 0,
                               SCREEN_HEIGHT);
}

void render_table_quadrant_rows(int u_scroll, int v_scroll, const RgbTexture& texture, const ScreenTable& u_table,
                                const ScreenTable& v_table, int x0, int y0, Frame16& frame, int brightness,
                                int first_row, int end_row) {
    // Pixels that would fall outside the frame or the band of rows are not drawn.
    const int64_t top = std::max(0, first_row), bottom = std::min(SCREEN_HEIGHT, end_row);
    const int j_first = static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(x0), 0, QUADRANT_WIDTH));
    const int j_end = static_cast<int>(std::clamp<int64_t>(SCREEN_WIDTH - static_cast<int64_t>(x0), 0, QUADRANT_WIDTH));
    const int k_first = static_cast<int>(std::clamp<int64_t>(top - y0, 0, QUADRANT_HEIGHT));
    const int k_end = static_cast<int>(std::clamp<int64_t>(bottom - y0, 0, QUADRANT_HEIGHT));
    const uint32_t us = static_cast<uint32_t>(u_scroll), vs = static_cast<uint32_t>(v_scroll);

    for (int k = k_first; k < k_end; ++k) {
        const uint8_t* u_row = u_table.entries + 2 * k * SCREEN_WIDTH;
        const uint8_t* v_row = v_table.entries + 2 * k * SCREEN_WIDTH;
        uint16_t* out = frame.pixels + (y0 + k) * SCREEN_WIDTH;
        for (int j = j_first; j < j_end; ++j) {
            const uint32_t u = (u_row[2 * j] + us) & 0xFFu;
            const uint32_t v = (v_row[2 * j] + vs) & 0xFFu;
            const uint8_t* texel = texture.bytes + (v * 256 + u) * 3;
            const int red = brighten(texel[0], brightness), green = brighten(texel[1], brightness),
                      blue = brighten(texel[2], brightness);
            out[x0 + j] = static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
        }
    }
}

}  // namespace tesmarak
