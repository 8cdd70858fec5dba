/*
 * Turns RGB565 frames and palette-indexed overlays into PNG files at a path that the caller
 * usually gets from looks_path, which makes the folder first; the writers only pass on whether the
 * write succeeded.
 */
#include "png_out.h"

#include <filesystem>
#include <vector>

#include "support/picture_png.h"

namespace tesmarak::test {

std::string looks_path(const std::string& file_name) {
    const std::filesystem::path dir = std::filesystem::path(TESMARAK_BINARY_DIR) / "looks" / "overlays";
    // Does nothing when the folder already exists, and throws if it cannot be made.
    std::filesystem::create_directories(dir);
    return (dir / file_name).string();
}

bool write_png(const std::string& path, const Frame16& frame) {
    return testing::write_rgb565_png(path, frame.pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
}

bool write_png(const std::string& path, const Overlay8& overlay, const Palette& palette) {
    std::vector<uint8_t> rgb(SCREEN_PIXELS * 3);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const uint8_t v = overlay.pixels[i];
        // Index 0 means nothing was drawn, so entry 0 of the palette is ignored.
        const Rgb c = v ? palette.entries[v] : Rgb{0, 0, 0};
        rgb[i * 3 + 0] = c.r;
        rgb[i * 3 + 1] = c.g;
        rgb[i * 3 + 2] = c.b;
    }
    return testing::write_rgb_png(path, rgb, SCREEN_WIDTH, SCREEN_HEIGHT);
}

}  // namespace tesmarak::test
