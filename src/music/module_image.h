// The MXM module image: an XM song prepared for direct playback, with the sync commands that
// drive the scenes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmarak {

inline constexpr std::size_t MODULE_IMAGE_SIZE = 95364;

const uint8_t* embedded_module_image();  // MODULE_IMAGE_SIZE bytes, read-only

}  // namespace tesmarak
