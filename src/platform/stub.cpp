// Placeholder until the stand-in PC lands: every call fails or does nothing.
#include <cstdlib>

#include "platform/pc.h"

namespace tesmarak {
// The static block starts zeroed and keeps its address, so bytes written through one call are
// there at the next.
uint8_t* dos_memory() { static uint8_t memory[DOS_MEMORY_SIZE]; return memory; }
// The reference arguments stay unwritten on failure, so callers must test the result before using
// segment or selector.
bool dpmi_allocate_dos_memory(uint16_t, uint16_t&, uint16_t&) { return false; }
bool dpmi_free_dos_memory(uint16_t) { return false; }
bool dpmi_simulate_real_mode_interrupt(uint8_t, uint16_t, RealModeCall&) { return false; }
bool dpmi_map_physical_address(uint32_t, uint32_t, uintptr_t&) { return false; }
bool dpmi_free_physical_mapping(uintptr_t) { return false; }
bool dpmi_get_segment_base(uint16_t, uintptr_t&) { return false; }
uint16_t dos_psp_selector() { return 0; }
// VGA_RETRACE_BIT never reads as set here.
uint8_t port_in(uint16_t) { return 0; }
void* dos_malloc(std::size_t size) { return std::malloc(size); }
void dos_free(void* block) { std::free(block); }
void display_frame_done() {}
}  // namespace tesmarak
