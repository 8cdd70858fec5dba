// The stand-in PC on its own: conventional memory and the PSP, the DPMI calls and their faults,
// the retrace and keyboard ports, and frame pacing on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/clock.h"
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
    ::setenv("ULTRASND", "", 1);
    EXPECT_EQ(environment_with_host_ultrasnd().back(), "ULTRASND=");
    ::setenv("ULTRASND", "220,1,1,7,7", 1);
    EXPECT_EQ(environment_with_host_ultrasnd().back(), "ULTRASND=220,1,1,7,7");
    ::unsetenv("ULTRASND");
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
