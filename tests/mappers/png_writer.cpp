/*
 * Passes frames and textures on to the PNG support functions and names the folder for the
 * pictures.
 */
#include "png_writer.h"

#include <filesystem>
#include <vector>

#include "support/picture_png.h"

namespace tesmarak::testing {

bool write_png(const std::string& path, const Frame16& frame) {
    return write_rgb565_png(path, frame.pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
}

bool write_png(const std::string& path, const RgbTexture& texture) {
    // The size comes from the array type, so bytes must stay an array member and not become a
    // pointer.
    return write_rgb_png(path, std::vector<uint8_t>(texture.bytes, texture.bytes + sizeof texture.bytes), 256, 256);
}

std::string looks_folder() {
    const std::filesystem::path folder = std::filesystem::path(TESMARAK_BINARY_DIR) / "looks";
    // An existing folder is no error; a failed creation throws.
    std::filesystem::create_directories(folder);
    return folder.string();
}

}  // namespace tesmarak::testing
