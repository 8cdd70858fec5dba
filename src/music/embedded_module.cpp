// The embedded song: the committed soundtrack.
#include "music/embedded_module.h"

extern const unsigned char SOUNDTRACK_MXM[];
extern const std::size_t SOUNDTRACK_MXM_size;

namespace tesmarak {

const uint8_t* embedded_module_image() { return SOUNDTRACK_MXM; }
std::size_t module_image_size() { return SOUNDTRACK_MXM_size; }

}  // namespace tesmarak
