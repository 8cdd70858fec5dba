// Finding, setting and restoring the 320 x 240 16-bit VBE mode with its linear frame buffer,
// through the video BIOS (interrupt 10h) reached over DPMI.
#pragma once

#include <cstdint>

namespace tesmarak {

// The controller information block as the BIOS returned it (`raw`, 512 bytes), with the five
// far pointers of the block turned into flat addresses of copies the program owns.
struct VbeInfoBlock {
    uint8_t raw[512];                // the block itself; VbeSignature at 0, VbeVersion at 4
    uint16_t version;                // VbeVersion, after the OEM rule
    const char* oem_string;          // OemStringPtr
    const uint16_t* video_modes;     // VideoModePtr: mode numbers up to and including 0xFFFF
    const char* oem_vendor_name;     // OemVendorNamePtr
    const char* oem_product_name;    // OemProductNamePtr
    const char* oem_product_rev;     // OemProductRevPtr
};

// The mode in force; frame_buffer is the linear address of the mapped frame buffer.
struct VideoMode {
    uint32_t mode;             // VBE mode number
    uint32_t width;            // pixels
    uint32_t height;           // pixels
    uint32_t bits_per_pixel;
    uint32_t bytes_per_pixel;  // bits_per_pixel / 8
    uint8_t* frame_buffer;
};

const VbeInfoBlock* vbe_get_info();                                    // null on failure
const VideoMode* vbe_set_mode(uint32_t width, uint32_t height, uint8_t bits_per_pixel);  // null on failure
void vbe_restore(const VideoMode* mode);

// Puts the module's static state back as it is at program start (no mode set).
void vbe_reset_state();

}  // namespace tesmarak
