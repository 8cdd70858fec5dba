// Placeholder until the soundtrack lands: an empty image.
#include "music/module_image.h"

namespace tesmarak {
const uint8_t* embedded_module_image() { static const uint8_t image[16] = {}; return image; }
std::size_t module_image_size() { return 0; }
}  // namespace tesmarak
