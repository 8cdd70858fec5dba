// The stand-in PC on its own: conventional memory and the PSP, the DPMI calls and their faults,
// the retrace and keyboard ports, and frame pacing on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/clock.h"
#include "support/environment.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace tesmarak {
namespace {

std::string environment_of_psp() {
    uintptr_t psp = 0;
    EXPECT_TRUE(dpmi_get_segment_base(dos_psp_selector(), psp));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(psp);
    const uint16_t segment = static_cast<uint16_t>(p[0x2C] | p[0x2D] << 8);
    const char* env = reinterpret_cast<const char*>(dos_pointer(real_mode_address(segment, 0)));
    std::string all;
    for (const char* s = env; *s != 0; s += std::strlen(s) + 1) all += std::string(s) + ";";
    return all;
}

TEST(Machine, PspLeadsToTheEnvironment) {
    machine_reset(MachineConfig{});
    EXPECT_EQ(environment_of_psp(), "COMSPEC=C:\\COMMAND.COM;PATH=C:\\DOS;ULTRASND=240,3,3,5,5;");

    MachineConfig config;
    config.environment = {"ULTRASND="};
    machine_reset(config);
    EXPECT_EQ(environment_of_psp(), "ULTRASND=;");
}

TEST(Machine, HostUltrasndReplacesTheDefault) {
    using testing::set_environment;
#if !defined(_WIN32)  // Windows has no variable with an empty value
    set_environment("ULTRASND", "");
    EXPECT_EQ(environment_with_host_ultrasnd().back(), "ULTRASND=");
#endif
    set_environment("ULTRASND", "220,1,1,7,7");
    EXPECT_EQ(environment_with_host_ultrasnd().back(), "ULTRASND=220,1,1,7,7");
    testing::unset_environment("ULTRASND");
    EXPECT_EQ(environment_with_host_ultrasnd().back(), "ULTRASND=240,3,3,5,5");
}

TEST(Machine, DosBlocksAreDisjointAndRunOut) {
    machine_reset(MachineConfig{});
    uint16_t seg_a = 0, sel_a = 0, seg_b = 0, sel_b = 0;
    ASSERT_TRUE(dpmi_allocate_dos_memory(32, seg_a, sel_a));
    ASSERT_TRUE(dpmi_allocate_dos_memory(32, seg_b, sel_b));
    EXPECT_NE(sel_a, sel_b);
    EXPECT_GE(seg_b, seg_a + 32);
    uintptr_t base = 0;
    ASSERT_TRUE(dpmi_get_segment_base(sel_b, base));
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(dos_pointer(real_mode_address(seg_b, 0))));
    EXPECT_EQ(machine_holdings().dos_blocks, 2);

    // Freeing the first makes room for it again; freeing twice is refused.
    EXPECT_TRUE(dpmi_free_dos_memory(sel_a));
    EXPECT_FALSE(dpmi_free_dos_memory(sel_a));
    EXPECT_EQ(machine_misuses().size(), 1u);
    uint16_t seg_c = 0, sel_c = 0;
    ASSERT_TRUE(dpmi_allocate_dos_memory(16, seg_c, sel_c));
    EXPECT_EQ(seg_c, seg_a);

    // Far less than 640 KiB is free: a 640 KiB request fails.
    uint16_t seg_d = 0, sel_d = 0;
    EXPECT_FALSE(dpmi_allocate_dos_memory(0xA000, seg_d, sel_d));
    EXPECT_FALSE(dpmi_allocate_dos_memory(0, seg_d, sel_d));
}

TEST(Machine, FaultsHitTheCountedCalls) {
    MachineConfig config;
    config.faults = {{MachineCall::ALLOCATE_DOS_MEMORY, 2, 1}, {MachineCall::HEAP_ALLOCATE, 3, 0}};
    machine_reset(config);
    uint16_t seg = 0, sel = 0;
    EXPECT_TRUE(dpmi_allocate_dos_memory(1, seg, sel));
    EXPECT_FALSE(dpmi_allocate_dos_memory(1, seg, sel));
    EXPECT_TRUE(dpmi_allocate_dos_memory(1, seg, sel));
    EXPECT_EQ(machine_call_count(MachineCall::ALLOCATE_DOS_MEMORY), 3);

    void* a = dos_malloc(10);
    void* b = dos_malloc(10);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(dos_malloc(10), nullptr);
    EXPECT_EQ(dos_malloc(10), nullptr);
    EXPECT_EQ(machine_holdings().heap_blocks, 2);
    dos_free(a);
    dos_free(b);
    EXPECT_EQ(machine_holdings().heap_blocks, 0);
}

TEST(Machine, MappingOnlyReachesDisplayMemory) {
    machine_reset(MachineConfig{});
    const uint32_t base = default_adapter().phys_base_ptr;
    uintptr_t linear = 0;
    ASSERT_TRUE(dpmi_map_physical_address(base, 0x3FFFFF, linear));
    EXPECT_EQ(linear, reinterpret_cast<uintptr_t>(machine_video_memory()));
    EXPECT_FALSE(dpmi_map_physical_address(base, 0x400001, linear));  // beyond the 4 MiB
    EXPECT_FALSE(dpmi_map_physical_address(0xA0000, 0x10000, linear)); // below 1 MiB
    EXPECT_EQ(machine_holdings().mappings, 1);
    EXPECT_TRUE(dpmi_free_physical_mapping(reinterpret_cast<uintptr_t>(machine_video_memory())));
    EXPECT_FALSE(dpmi_free_physical_mapping(reinterpret_cast<uintptr_t>(machine_video_memory())));
    EXPECT_EQ(machine_holdings().mappings, 0);
}

// 4F02h with BX = bx (bit 14: linear frame buffer, bit 15: keep the display memory).
void set_mode(uint16_t bx) {
    RealModeCall call{};
    call.eax = 0x4F02;
    call.ebx = bx;
    ASSERT_TRUE(dpmi_simulate_real_mode_interrupt(0x10, 0, call));
    ASSERT_EQ(call.eax & 0xFFFF, 0x004Fu) << std::hex << bx;
}

uint8_t* map_display() {
    uintptr_t linear = 0;
    EXPECT_TRUE(dpmi_map_physical_address(default_adapter().phys_base_ptr, 0x3FFFFF, linear));
    return reinterpret_cast<uint8_t*>(linear);
}

void put_pixel(uint8_t* memory, std::size_t at, uint16_t v) {
    memory[at] = static_cast<uint8_t>(v);
    memory[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(Machine, ModeSetsClearTheDisplayMemoryWrittenThroughAMapping) {
    // Whether the mapping is held or freed when the mode is set again, the memory it wrote is
    // cleared, up to its last byte; with the keep bit it stays.
    for (const bool freed : {false, true}) {
        machine_reset(MachineConfig{});
        set_mode(0x4134);  // 320 x 240 x 16
        uint8_t* memory = map_display();
        put_pixel(memory, 0, 0x1234);
        put_pixel(memory, 239 * 640 + 319 * 2, 0xBEEF);
        memory[0x3FFFFE] = 0x5A;
        Frame16 picture;
        machine_visible_picture(picture);
        EXPECT_EQ(0x1234, picture.pixels[0]);
        EXPECT_EQ(0xBEEF, picture.pixels[239 * 320 + 319]);
        if (freed) {
            ASSERT_TRUE(dpmi_free_physical_mapping(reinterpret_cast<uintptr_t>(memory)));
        }
        set_mode(0xC134);
        machine_visible_picture(picture);
        EXPECT_EQ(0xBEEF, picture.pixels[239 * 320 + 319]) << freed;
        set_mode(0x4134);
        machine_visible_picture(picture);
        EXPECT_EQ(0, picture.pixels[0]) << freed;
        EXPECT_EQ(0, picture.pixels[239 * 320 + 319]) << freed;
        if (freed) memory = map_display();
        EXPECT_EQ(0, memory[0x3FFFFE]) << freed;
        // Written again after the clear, cleared again by the next mode set.
        put_pixel(memory, 0, 0x4321);
        set_mode(0x4134);
        machine_visible_picture(picture);
        EXPECT_EQ(0, picture.pixels[0]) << freed;
    }
}

TEST(Machine, VisiblePictureOfEachMode) {
    struct Case {
        uint16_t mode;
        uint16_t pitch;  // set with 4F06h; 0: the mode's own
        uint16_t stored, shown;
        bool last_row_shown;
        bool in_place;  // machine_display_view reads it in place
    };
    const Case cases[] = {
        {0x4134, 0, 0xF81F, 0xF81F, true, true},      // 320 x 240 x 16
        {0x4134, 1024, 0x07E0, 0x07E0, true, false},  // rows 1,024 bytes apart
        {0x4133, 0, 0x7FFF, 0xFFFF, true, false},     // 15-bit: the green's low bit from its top
        {0x4133, 0, 0x0200, 0x0420, true, false},
        {0x410E, 0, 0xABCD, 0xABCD, false, false},    // 320 x 200: the bottom 40 rows black
    };
    for (const Case& c : cases) {
        machine_reset(MachineConfig{});
        set_mode(c.mode);
        if (c.pitch != 0) {
            RealModeCall call{};
            call.eax = 0x4F06;
            call.ebx = 2;
            call.ecx = c.pitch;
            ASSERT_TRUE(dpmi_simulate_real_mode_interrupt(0x10, 0, call));
        }
        const std::size_t pitch = c.pitch != 0 ? c.pitch : 640;
        uint8_t* memory = map_display();
        for (std::size_t y = 0; y < 240; ++y) put_pixel(memory, y * pitch + 5 * 2, c.stored);
        Frame16 picture;
        std::memset(picture.pixels, 0x77, sizeof picture.pixels);
        machine_visible_picture(picture);
        EXPECT_EQ(c.shown, picture.pixels[100 * 320 + 5]) << std::hex << c.mode;
        EXPECT_EQ(0, picture.pixels[100 * 320 + 6]) << std::hex << c.mode;
        EXPECT_EQ(c.last_row_shown ? c.shown : 0, picture.pixels[239 * 320 + 5]) << std::hex << c.mode;
        EXPECT_EQ(0, picture.pixels[239 * 320 + 6]) << std::hex << c.mode;
        const Frame16* view = machine_display_view();
        ASSERT_EQ(c.in_place, view != nullptr) << std::hex << c.mode;
        if (view != nullptr) {
            EXPECT_EQ(0, std::memcmp(view->pixels, picture.pixels, sizeof picture.pixels));
        }
    }
    set_mode(0x0003);
    EXPECT_EQ(nullptr, machine_display_view());
}

// Each read is made at the time given; the result and the time after the read.
TEST(Machine, RetraceReadsWaitForTheNextEdge) {
    machine_reset(MachineConfig{});
    struct Read {
        int64_t at;
        uint8_t bit;
        int64_t after;
    };
    const Read reads[] = {
        {0, VGA_RETRACE_BIT, 0},                // refresh 0 starts with its retrace
        {10, 0, 50},                            // same interval again: wait for the retrace's end
        {60, VGA_RETRACE_BIT, 800},             // still the picture: wait for the next retrace
        {800 + 49, 0, 850},                     // same retrace as the last read
        {5 * 800 + 20, VGA_RETRACE_BIT, 4020},  // a later retrace reads at once
        {5 * 800 + 400, 0, 4400},
    };
    for (const Read& r : reads) {
        clock_wait_until(r.at);
        EXPECT_EQ(port_in(VGA_STATUS_PORT) & VGA_RETRACE_BIT, r.bit) << "at " << r.at;
        EXPECT_EQ(clock_now(), r.after) << "at " << r.at;
    }
}

TEST(Machine, KeyboardHoldsEachCodeUntilRead) {
    machine_reset(MachineConfig{});
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0);
    machine_key(SCAN_ESC);
    machine_key(SCAN_ESC | SCAN_RELEASE);  // a tap between two reads is not lost
    machine_key(0x1E);                     // A down
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x01);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x81);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x1E);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x1E);  // the last code stays
}

// A storm of codes keeps only the latest KEY_CODES_WAITING, in order: Esc pressed after it is
// read within two reads.
TEST(Machine, KeyboardKeepsOnlyTheLatestCodesOfAStorm) {
    machine_reset(MachineConfig{});
    for (int i = 0; i < 3000; ++i) {
        machine_key(0x1E);
        machine_key(0x1E | SCAN_RELEASE);
    }
    machine_key(SCAN_ESC);
    machine_key(SCAN_ESC | SCAN_RELEASE);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x9E);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x01);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x81);
    EXPECT_EQ(port_in(KEYBOARD_DATA_PORT), 0x81);
}

TEST(Machine, ThrottledFramesTakeOneRefreshEach) {
    MachineConfig config;
    machine_reset(config);
    for (int i = 0; i < 4; ++i) display_frame_done();
    EXPECT_EQ(clock_now(), 3 * REFRESH_PERIOD);  // the first in refresh 0, then one per refresh
    EXPECT_EQ(machine_frames_done(), 4);

    config.throttle = false;
    machine_reset(config);
    for (int i = 0; i < 4; ++i) display_frame_done();
    EXPECT_EQ(clock_now(), 0);
}

}  // namespace
}  // namespace tesmarak
