// The module image built into the program: the song the demo plays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmarak {

const uint8_t* embedded_module_image();  // module_image_size() bytes, read-only
std::size_t module_image_size();

}  // namespace tesmarak
