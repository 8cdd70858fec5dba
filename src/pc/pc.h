// The stand-in PC as the demo sees it: conventional memory, the DPMI services of the DOS
// extender, I/O ports, the C heap, and "the frame is on the display".
//
// Flat model: a linear address is a host address (uintptr_t). Conventional memory is one
// 1 MiB block whose byte at real-mode address segment * 16 + offset is dos_memory()[that].
// Everything here acts on the one emulated machine that the host set up (pc/machine.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmarak {

// ---- Conventional memory ----
inline constexpr uint32_t DOS_MEMORY_SIZE = 0x100000;  // 1 MiB
uint8_t* dos_memory();
// The host address of a real-mode address (below DOS_MEMORY_SIZE).
inline uint8_t* dos_pointer(uint32_t real_address) { return dos_memory() + real_address; }
inline constexpr uint32_t real_mode_address(uint16_t segment, uint16_t offset) {
    return static_cast<uint32_t>(segment) * 16u + offset;
}
// A real-mode far pointer (segment in the high 16 bits, offset in the low 16) as a real-mode address.
inline constexpr uint32_t far_pointer_address(uint32_t far_pointer) {
    return real_mode_address(static_cast<uint16_t>(far_pointer >> 16), static_cast<uint16_t>(far_pointer));
}

// ---- DPMI (interrupt 31h) ----
inline constexpr uint16_t DPMI_GET_SEGMENT_BASE = 0x0006;
inline constexpr uint16_t DPMI_ALLOCATE_DOS_MEMORY = 0x0100;
inline constexpr uint16_t DPMI_FREE_DOS_MEMORY = 0x0101;
inline constexpr uint16_t DPMI_SIMULATE_REAL_MODE_INTERRUPT = 0x0300;
inline constexpr uint16_t DPMI_MAP_PHYSICAL_ADDRESS = 0x0800;
inline constexpr uint16_t DPMI_FREE_PHYSICAL_MAPPING = 0x0801;
inline constexpr uint8_t VIDEO_INTERRUPT = 0x10;  // the video BIOS, VBE calls included, through 0300h

// The DPMI real-mode call structure, 50 bytes in the DPMI standard's layout.
// SS:SP of 0 asks the host to supply the real-mode stack.
struct [[gnu::packed]] RealModeCall {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(sizeof(RealModeCall) == 50);

// Each returns true when the call succeeds (carry clear) and false when it fails (carry set).
// 0100h: allocate `paragraphs` x 16 bytes of conventional memory.
bool dpmi_allocate_dos_memory(uint16_t paragraphs, uint16_t& segment, uint16_t& selector);
// 0101h: free a block allocated by 0100h.
bool dpmi_free_dos_memory(uint16_t selector);
// 0300h: simulate real-mode interrupt `interrupt_number` with the registers of `call`, which
// receives the registers the interrupt returns. No stack words are copied when stack_words is 0.
bool dpmi_simulate_real_mode_interrupt(uint8_t interrupt_number, uint16_t stack_words, RealModeCall& call);
// 0800h: map `size` bytes of physical memory at `physical` into the linear address space.
bool dpmi_map_physical_address(uint32_t physical, uint32_t size, uintptr_t& linear);
// 0801h: release a mapping made by 0800h.
bool dpmi_free_physical_mapping(uintptr_t linear);
// 0006h: the linear base address of a selector.
bool dpmi_get_segment_base(uint16_t selector, uintptr_t& linear);

// The selector of the program's DOS program segment prefix; its environment segment (word at
// offset 2Ch of the PSP) holds the DOS environment strings, ULTRASND among them.
uint16_t dos_psp_selector();

// ---- I/O ports ----
inline constexpr uint16_t VGA_STATUS_PORT = 0x3DA;   // input status register 1
inline constexpr uint8_t VGA_RETRACE_BIT = 0x08;      // set during the vertical retrace
inline constexpr uint16_t KEYBOARD_DATA_PORT = 0x60; // last scan code the keyboard sent
inline constexpr uint8_t SCAN_ESC = 0x01;            // set-1 scan code of Esc going down
inline constexpr uint8_t SCAN_RELEASE = 0x80;        // added to a key's code when it goes up
uint8_t port_in(uint16_t port);

// ---- C heap (the run-time library's malloc and free) ----
void* dos_malloc(std::size_t size);
void dos_free(void* block);

// ---- Display ----
// Called after a whole frame has been written to the linear frame buffer. The host shows it
// and paces scenes that do not wait for the retrace (at most one frame per emulated refresh).
void display_frame_done();

}  // namespace tesmarak
