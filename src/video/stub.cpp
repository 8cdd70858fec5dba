// Placeholder until the VBE module lands.
#include "video/vbe.h"

namespace tesmarak {
const VbeInfoBlock* vbe_get_info() { return nullptr; }
const VideoMode* vbe_set_mode(uint32_t, uint32_t, uint8_t) { return nullptr; }
void vbe_restore(const VideoMode*) {}
void vbe_reset_state() {}
}  // namespace tesmarak
