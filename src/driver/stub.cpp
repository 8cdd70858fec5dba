// Placeholder until start-up and shutdown land.
#include "driver/driver.h"

namespace tesmarak {
void run_demo() {}
void build_sprite_sheet(const uint8_t*, Overlay8&) {}
void shut_down(DemoContext&) {}
}  // namespace tesmarak
