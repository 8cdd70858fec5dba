// Placeholder until the module image lands.
#include "music/module_image.h"

namespace tesmarak {
const uint8_t* embedded_module_image() { static const uint8_t image[MODULE_IMAGE_SIZE] = {}; return image; }
}  // namespace tesmarak
