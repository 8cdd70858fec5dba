// Writes frames and byte images as PNG files, for looking at what the renderers draw.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"
#include "support/picture_png.h"

namespace tesmarak::testing {

// RGB565 widened to 8 bits per channel by repeating the top bits. Returns false on failure.
bool write_png(const std::string& path, const Frame16& frame);
// 256 x 256 RGB texels.
bool write_png(const std::string& path, const RgbTexture& texture);

// The folder under the build tree where the pictures go; created when missing.
std::string looks_folder();

}  // namespace tesmarak::testing
