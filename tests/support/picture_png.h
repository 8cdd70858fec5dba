// PNG files of RGB565, RGB and gray pictures, for looking at what a test saw. Memory first: the picture is
// widened to 8-bit RGB in memory, then libpng writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace tesmarak::testing {

// width x height RGB565 pixels, row-major; channels widened by repeating their top bits.
bool write_rgb565_png(const std::string& path, const uint16_t* pixels, int width, int height);
// width x height pixels of 8-bit red, green, blue.
bool write_rgb_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height);
// width x height bytes as gray levels.
bool write_gray_png(const std::string& path, const uint8_t* pixels, int width, int height);

// The demo's pictures: a frame, the 256 x 256 texture, an overlay through a palette (index 0,
// transparent where the overlay is laid over a picture, shows as black).
bool write_png(const std::string& path, const Frame16& frame);
bool write_png(const std::string& path, const RgbTexture& texture);
bool write_png(const std::string& path, const Overlay8& overlay, const Palette& palette);

}  // namespace tesmarak::testing
