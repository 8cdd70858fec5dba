// The VBE 2.0 mode of the demo: the controller information copied out of conventional memory,
// the mode list searched with 4F01h, the mode set with its linear frame buffer mapped, and the
// way back to text mode. The video BIOS is reached with DPMI's real-mode interrupt call.
#include "video/vbe.h"

#include <cstring>

#include "pc/pc.h"

namespace tesmarak {
namespace {

constexpr uint32_t VBE_CONTROLLER_INFO = 0x4F00;
constexpr uint32_t VBE_MODE_INFO = 0x4F01;
constexpr uint32_t VBE_SET_MODE = 0x4F02;
constexpr uint32_t VBE_SCAN_LINE_LENGTH = 0x4F06;  // BL = 0: set the length in pixels
constexpr uint32_t BIOS_TEXT_MODE_3 = 0x0003;      // AH = 0 set mode, AL = 3
constexpr uint8_t VBE_SUPPORTED = 0x4F;            // AL after a supported VBE function
constexpr uint32_t VBE_LINEAR_FRAME_BUFFER = 0x4000;  // 4F02h BX bit 14
constexpr uint16_t MODE_LIST_END = 0xFFFF;
constexpr uint16_t BLOCK_PARAGRAPHS = 32;  // 512 bytes for the BIOS to fill
constexpr uint32_t FRAME_BUFFER_MAP_SIZE = 0x3FFFFF;  // 4 MiB less one
constexpr uint16_t VBE_VERSION_2 = 0x0200;
constexpr uint16_t OEM_RULE_VERSION = 0x0102;  // what a "VORTEX" controller above 2.0 is taken for
constexpr std::size_t INFO_AREA_SIZE = 1024;   // the copied mode list and strings must stay below this

// VbeInfoBlock offsets.
constexpr std::size_t VERSION_OFFSET = 4;
constexpr std::size_t OEM_STRING_OFFSET = 6;
constexpr std::size_t VIDEO_MODE_OFFSET = 14;
constexpr std::size_t VENDOR_NAME_OFFSET = 22;
constexpr std::size_t PRODUCT_NAME_OFFSET = 26;
constexpr std::size_t PRODUCT_REV_OFFSET = 30;
// ModeInfoBlock offsets.
constexpr std::size_t X_RESOLUTION_OFFSET = 18;
constexpr std::size_t Y_RESOLUTION_OFFSET = 20;
constexpr std::size_t BITS_PER_PIXEL_OFFSET = 25;
constexpr std::size_t PHYS_BASE_PTR_OFFSET = 40;

struct ModuleState {
    bool mode_set;
    uint32_t width, height;
    uint8_t bits_per_pixel;
    uint16_t trying_mode;
    uintptr_t mapped;
    uint16_t segment, selector;
    uint8_t* buffer;  // the conventional-memory block's address
};

VbeInfoBlock info_copy;
// The copied mode list and strings, one after another; aligned for the 16-bit mode numbers.
alignas(2) uint8_t info_area[INFO_AREA_SIZE];
VideoMode video_mode;
RealModeCall call;  // the one real-mode call structure; SS:SP stay 0 (the DPMI host's stack)
ModuleState state;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t read32(const uint8_t* p) { return static_cast<uint32_t>(read16(p)) | static_cast<uint32_t>(read16(p + 2)) << 16; }

bool allocate_block() {
    if (!dpmi_allocate_dos_memory(BLOCK_PARAGRAPHS, state.segment, state.selector)) return false;
    state.buffer = dos_pointer(real_mode_address(state.segment, 0));
    return true;
}

void free_block() {
    dpmi_free_dos_memory(state.selector);
    state.buffer = nullptr;
}

// Interrupt 10h with EAX = function and ES:DI = the block; false when DPMI refuses the call.
bool video_bios(uint32_t function) {
    call.eax = function;
    call.es = state.segment;
    call.edi = 0;
    return dpmi_simulate_real_mode_interrupt(VIDEO_INTERRUPT, 0, call);
}

bool vbe_supported() { return static_cast<uint8_t>(call.eax) == VBE_SUPPORTED; }

// Appends data from real-mode far pointer `far` to the area: `unit`-byte items up to and including
// the one that is all `end`. Returns the copy's start, or null when it would reach the area's end
// or leave conventional memory.
const uint8_t* copy_to_area(std::size_t& used, uint32_t far, std::size_t unit) {
    const uint8_t* start = info_area + used;
    uint32_t address = far_pointer_address(far);
    for (;;) {
        if (used + unit >= INFO_AREA_SIZE || address + unit > DOS_MEMORY_SIZE) return nullptr;
        const uint8_t* item = dos_pointer(address);
        std::memcpy(info_area + used, item, unit);
        used += unit;
        address += static_cast<uint32_t>(unit);
        bool is_end = true;
        for (std::size_t i = 0; i < unit; ++i) is_end = is_end && item[i] == (unit == 2 ? 0xFF : 0x00);
        if (is_end) return start;
    }
}

const VbeInfoBlock* fail_info() {
    free_block();
    return nullptr;
}

}  // namespace

const VbeInfoBlock* vbe_get_info() {
    if (!allocate_block()) return nullptr;
    std::memcpy(state.buffer, "VBE2", 4);  // ask a VBE 2.0 BIOS for the full 512 bytes
    if (!video_bios(VBE_CONTROLLER_INFO) || !vbe_supported() || std::memcmp(state.buffer, "VESA", 4) != 0) {
        return fail_info();
    }

    VbeInfoBlock& c = info_copy;
    std::memcpy(c.raw, state.buffer, sizeof c.raw);
    c.version = read16(c.raw + VERSION_OFFSET);
    std::size_t used = 0;
    const uint8_t* modes = copy_to_area(used, read32(c.raw + VIDEO_MODE_OFFSET), 2);
    if (modes == nullptr) return fail_info();
    const uint8_t* oem = copy_to_area(used, read32(c.raw + OEM_STRING_OFFSET), 1);
    if (oem == nullptr) return fail_info();
    c.video_modes = reinterpret_cast<const uint16_t*>(modes);
    c.oem_string = reinterpret_cast<const char*>(oem);
    if (c.version >= VBE_VERSION_2) {
        const uint8_t* vendor = copy_to_area(used, read32(c.raw + VENDOR_NAME_OFFSET), 1);
        const uint8_t* product = vendor ? copy_to_area(used, read32(c.raw + PRODUCT_NAME_OFFSET), 1) : nullptr;
        const uint8_t* rev = product ? copy_to_area(used, read32(c.raw + PRODUCT_REV_OFFSET), 1) : nullptr;
        if (rev == nullptr) return fail_info();
        c.oem_vendor_name = reinterpret_cast<const char*>(vendor);
        c.oem_product_name = reinterpret_cast<const char*>(product);
        c.oem_product_rev = reinterpret_cast<const char*>(rev);
    } else {
        // Before 2.0 the block has no names: all three show one empty string.
        if (used + 1 >= INFO_AREA_SIZE) return fail_info();
        info_area[used] = 0;
        const char* empty = reinterpret_cast<const char*>(info_area + used);
        ++used;
        c.oem_vendor_name = c.oem_product_name = c.oem_product_rev = empty;
    }

    // A "VORTEX" controller reporting more than 2.0 is treated as VBE 1.2.
    if (c.version > VBE_VERSION_2 && std::strncmp(c.oem_string, "VORTEX", 6) == 0) {
        c.version = OEM_RULE_VERSION;
        c.raw[VERSION_OFFSET] = static_cast<uint8_t>(OEM_RULE_VERSION);
        c.raw[VERSION_OFFSET + 1] = static_cast<uint8_t>(OEM_RULE_VERSION >> 8);
    }
    free_block();
    return &info_copy;
}

const VideoMode* vbe_set_mode(uint32_t width, uint32_t height, uint8_t bits_per_pixel) {
    if (state.mode_set) return nullptr;
    state.width = width;
    state.height = height;
    state.bits_per_pixel = bits_per_pixel;
    const VbeInfoBlock* info = vbe_get_info();
    if (info == nullptr) return nullptr;
    if (!allocate_block()) return nullptr;

    // The first listed mode of the requested size and depth; a failing query ends the search.
    const uint8_t* mode_info = state.buffer;
    bool found = false;
    for (const uint16_t* m = info->video_modes; *m != MODE_LIST_END; ++m) {
        state.trying_mode = *m;
        call.ecx = state.trying_mode;
        call.ebx = 0;
        if (!video_bios(VBE_MODE_INFO) || !vbe_supported()) break;
        if (read16(mode_info + X_RESOLUTION_OFFSET) == width && read16(mode_info + Y_RESOLUTION_OFFSET) == height &&
            mode_info[BITS_PER_PIXEL_OFFSET] == bits_per_pixel) {
            found = true;
            break;
        }
    }
    if (!found) {
        free_block();
        return nullptr;
    }
    const uint32_t phys_base = read32(mode_info + PHYS_BASE_PTR_OFFSET);

    call.ebx = state.trying_mode | VBE_LINEAR_FRAME_BUFFER;
    if (!video_bios(VBE_SET_MODE) || static_cast<uint8_t>(call.eax >> 8) != 0) {
        free_block();
        return nullptr;
    }
    if (!dpmi_map_physical_address(phys_base, FRAME_BUFFER_MAP_SIZE, state.mapped)) {
        // The mode is set but unusable: leave the display as the program found it.
        video_bios(BIOS_TEXT_MODE_3);
        free_block();
        return nullptr;
    }

    // A row of exactly `width` pixels, whatever the BIOS chose; the result is not examined.
    call.ebx = 0;
    call.ecx = width;
    video_bios(VBE_SCAN_LINE_LENGTH);

    state.mode_set = true;
    video_mode.mode = state.trying_mode;
    video_mode.width = width;
    video_mode.height = height;
    video_mode.bits_per_pixel = bits_per_pixel;
    video_mode.bytes_per_pixel = bits_per_pixel / 8u;
    video_mode.frame_buffer = reinterpret_cast<uint8_t*>(state.mapped);
    free_block();
    return &video_mode;
}

void vbe_restore(const VideoMode*) {
    if (!state.mode_set) return;
    dpmi_free_physical_mapping(state.mapped);
    video_bios(BIOS_TEXT_MODE_3);
    state.mode_set = false;
}

void vbe_reset_state() {
    info_copy = VbeInfoBlock{};
    std::memset(info_area, 0, sizeof info_area);
    video_mode = VideoMode{};
    call = RealModeCall{};
    state = ModuleState{};
}

}  // namespace tesmarak
