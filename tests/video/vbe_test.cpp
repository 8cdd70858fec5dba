// Finding, setting and leaving the 320 x 240 16-bit mode on adapters of every kind the stand-in
// PC can describe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "video/vbe.h"

namespace tesmarak {
namespace {

// Each start resets the machine and then the driver, so one test can run several cases from a
// fresh state. TearDown runs once, after the whole test body, so a loop that must check every case
// for leaks has to do it itself.
class Vbe : public ::testing::Test {
protected:
    void start(const MachineConfig& config) {
        machine_reset(config);
        // The driver remembers that a mode is set and refuses another one, so a mode left by an
        // earlier case would make the next vbe_set_mode fail.
        vbe_reset_state();
    }
    void start(const AdapterDescription& adapter) {
        MachineConfig config;
        config.adapter = adapter;
        start(config);
    }
    // first counts the calls of that kind from 1: with VBE_MODE_INFO and 4, three queries succeed
    // and the fourth fails.
    void start_with_fault(MachineCall call, int first = 1) {
        MachineConfig config;
        config.faults = {{call, first, 0}};
        start(config);
    }
    void TearDown() override {
        EXPECT_EQ(machine_holdings().dos_blocks, 0) << "a conventional-memory block was left allocated";
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(machine_misuses().empty()) << machine_misuses().front();
    }
};

// The list ends with 0xFFFF, which is not put in the result, so it compares directly with the
// adapter's own modes from the overload below.
std::vector<uint16_t> modes_of(const VbeInfoBlock& info) {
    std::vector<uint16_t> modes;
    for (const uint16_t* m = info.video_modes; *m != 0xFFFF; ++m) modes.push_back(*m);
    return modes;
}

std::vector<uint16_t> modes_of(const AdapterDescription& adapter) {
    std::vector<uint16_t> modes;
    for (const AdapterMode& m : adapter.modes) modes.push_back(m.number);
    return modes;
}

bool in_conventional_memory(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= dos_memory() && b < dos_memory() + DOS_MEMORY_SIZE;
}

// Whether the BIOS keeps its lists in the caller's block or in its ROM, the copy is the program's
// own and survives the block being reused.
TEST_F(Vbe, InfoIsCopiedOutOfConventionalMemory) {
    // Both places are tried because a driver that copied only what lies in its own block would
    // pass one case and fail the other.
    for (bool in_block : {true, false}) {
        SCOPED_TRACE(in_block ? "data in the block" : "data in the ROM");
        AdapterDescription adapter = default_adapter();
        adapter.data_in_block = in_block;
        start(adapter);
        const VbeInfoBlock* info = vbe_get_info();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::memcmp(info->raw, "VESA", 4), 0);
        EXPECT_EQ(info->version, 0x0200);
        EXPECT_EQ(modes_of(*info), modes_of(adapter));
        EXPECT_STREQ(info->oem_string, adapter.oem_string.c_str());
        EXPECT_STREQ(info->oem_vendor_name, adapter.vendor_name.c_str());
        EXPECT_STREQ(info->oem_product_name, adapter.product_name.c_str());
        EXPECT_STREQ(info->oem_product_rev, adapter.product_rev.c_str());
        // The pointers themselves must have been redirected to the copy; equal text alone would
        // not show that, since the BIOS data may still be intact at this point.
        for (const void* p : {static_cast<const void*>(info->video_modes), static_cast<const void*>(info->oem_string),
                              static_cast<const void*>(info->oem_product_rev)}) {
            EXPECT_FALSE(in_conventional_memory(p));
        }
        // The mode list first, then the strings, one after another.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(info->oem_string),
                  reinterpret_cast<const uint8_t*>(info->video_modes) + 2 * (adapter.modes.size() + 1));
        // The 1 steps over the OEM string's closing zero: a string of 4 characters takes 5 bytes.
        EXPECT_EQ(info->oem_vendor_name, info->oem_string + adapter.oem_string.size() + 1);
    }
}

TEST_F(Vbe, Version12HasNoNames) {
    AdapterDescription adapter = default_adapter();
    adapter.vbe_version = 0x0102;
    start(adapter);
    const VbeInfoBlock* info = vbe_get_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0x0102);
    EXPECT_STREQ(info->oem_string, adapter.oem_string.c_str());
    EXPECT_STREQ(info->oem_vendor_name, "");
    // These compare addresses, not text: the three names share a single empty string, which takes
    // one byte of the copied data.
    EXPECT_EQ(info->oem_product_name, info->oem_vendor_name);
    EXPECT_EQ(info->oem_product_rev, info->oem_vendor_name);
}

TEST_F(Vbe, VortexAboveVersion2IsTakenForVersion12) {
    struct Case {
        uint16_t version;
        const char* oem;
        uint16_t expected;
    };
    // The version must be above 2.0 and the OEM string must begin with VORTEX in capitals. The
    // last two cases miss by one letter and by letter case, and keep their version.
    const Case cases[] = {
        {0x0300, "VORTEX VGA BIOS", 0x0102},
        {0x0201, "VORTEX", 0x0102},
        {0x0200, "VORTEX VGA BIOS", 0x0200},  // exactly 2.0 is left alone
        {0x0300, "VORTE", 0x0300},
        {0x0300, "Vortex VGA BIOS", 0x0300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oem) + " " + std::to_string(c.version));
        AdapterDescription adapter = default_adapter();
        adapter.vbe_version = c.version;
        adapter.oem_string = c.oem;
        start(adapter);
        const VbeInfoBlock* info = vbe_get_info();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->version, c.expected);
        // Bytes 4 and 5 hold the version low byte first, so 0x0102 is 0x02 | 0x01 << 8. The
        // replaced version has to appear in the raw block as well.
        EXPECT_EQ(info->raw[4] | info->raw[5] << 8, c.expected);
    }
}

TEST_F(Vbe, InfoFailures) {
    AdapterDescription no_vbe = default_adapter();
    no_vbe.vbe_present = false;
    AdapterDescription bad_signature = default_adapter();
    // One letter away from the VESA signature, with the rest of the adapter as by default, so the
    // refusal can only come from the signature check.
    std::memcpy(bad_signature.signature, "VESB", 4);

    start(no_vbe);
    EXPECT_EQ(vbe_get_info(), nullptr);
    start(bad_signature);
    EXPECT_EQ(vbe_get_info(), nullptr);
    for (MachineCall call : {MachineCall::ALLOCATE_DOS_MEMORY, MachineCall::SIMULATE_INTERRUPT,
                             MachineCall::VBE_CONTROLLER_INFO}) {
        start_with_fault(call);
        EXPECT_EQ(vbe_get_info(), nullptr) << static_cast<int>(call);
        // Checked for each call, since a failure after the allocation must still free the block
        // and TearDown would look only after the last case.
        EXPECT_EQ(machine_holdings().dos_blocks, 0);
    }
}

// The copied list and strings must take less than 1,024 bytes; a longer OEM string or mode list
// is refused rather than copied past the area.
TEST_F(Vbe, CopiedDataStaysBelow1024Bytes) {
    // The list takes 2 bytes a mode plus 2 for its end mark, so 18 modes make 38 bytes. In the
    // first case the OEM string has 946 characters, 947 bytes with its zero, and 38 + 38 + 947 =
    // 1,023 fits. One more character makes 1,024 and is refused. 600 modes take 1,202 bytes before
    // any string.
    struct Case {
        uint16_t version;
        std::size_t modes;
        std::size_t oem_length;
        bool fits;
    };
    // Default names: vendor 8, product 24 and revision 3 characters, 38 bytes with their zeros.
    const Case cases[] = {
        {0x0200, 18, 1023 - 38 - 38 - 1, true},   // 38 bytes of list, exactly 1,023 in all
        {0x0200, 18, 1024 - 38 - 38 - 1, false},  // exactly 1,024
        {0x0102, 18, 1023 - 38 - 1 - 1, true},    // before 2.0: list, OEM string, one empty string
        {0x0102, 18, 1024 - 38 - 1 - 1, false},
        {0x0200, 600, 4, false},                  // a mode list alone past the area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modes) + " modes, OEM string of " + std::to_string(c.oem_length));
        AdapterDescription adapter = default_adapter();
        adapter.vbe_version = c.version;
        adapter.oem_string.assign(c.oem_length, 'x');
        // Cuts or extends the list to exactly the wanted length. The added entries are filler, as
        // vbe_get_info is tested here for the list's size and not for what the modes are.
        adapter.modes.resize(c.modes, AdapterMode{0x140, 1, 1, 8});
        start(adapter);
        const VbeInfoBlock* info = vbe_get_info();
        EXPECT_EQ(info != nullptr, c.fits);
        if (info != nullptr) {
            EXPECT_EQ(std::strlen(info->oem_string), c.oem_length);
        }
    }
}

TEST_F(Vbe, SetsTheModeWithItsLinearFrameBuffer) {
    AdapterDescription adapter = default_adapter();
    // 1,024 differs from the 640 bytes expected below, so the later check passes only if the
    // driver sets the row length itself.
    for (AdapterMode& m : adapter.modes) m.bytes_per_scan_line = 1024;  // the BIOS's own choice of row
    start(adapter);
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->mode, 0x134u);
    EXPECT_EQ(mode->width, 320u);
    EXPECT_EQ(mode->height, 240u);
    EXPECT_EQ(mode->bits_per_pixel, 16u);
    EXPECT_EQ(mode->bytes_per_pixel, 2u);
    EXPECT_EQ(mode->frame_buffer, machine_video_memory());

    const DisplayState& display = machine_display();
    EXPECT_TRUE(display.graphics);
    EXPECT_TRUE(display.linear);
    EXPECT_EQ(display.mode, 0x134);
    // 320 pixels of 2 bytes each, in place of the 1,024 the BIOS chose.
    EXPECT_EQ(display.bytes_per_scan_line, 640u);  // set to 320 pixels after the mode
    // 0x4134 is mode 0x134 with bit 14 (0x4000) set, which in VBE asks for the linear frame
    // buffer. The single entry also shows that no other mode was set on the way.
    EXPECT_EQ(display.history, (std::vector<uint16_t>{0x4134}));
    EXPECT_EQ(machine_holdings().mappings, 1);

    // The information twice, then one query per listed mode up to the match.
    std::size_t position = 0;
    while (adapter.modes[position].number != 0x134) ++position;
    EXPECT_EQ(machine_call_count(MachineCall::VBE_CONTROLLER_INFO), 1);
    // position counts from 0, so a match at index 16 takes 17 queries; more would mean that the
    // search went on past the match.
    EXPECT_EQ(machine_call_count(MachineCall::VBE_MODE_INFO), static_cast<int>(position + 1));
    // Holds for each recorded BIOS call: leftover values in these fields would show up here. EBX
    // is checked only for 4F01h, because setting a mode passes the mode number in BX.
    for (const RealModeCall& call : machine_bios_calls()) {
        EXPECT_EQ(call.ss, 0);
        EXPECT_EQ(call.sp, 0);
        EXPECT_EQ(call.edi, 0u);
        if (call.eax == 0x4F01) {
            EXPECT_EQ(call.ebx, 0u);
        }
    }

    // Leaving the mode goes back to text mode 3 and gives up the frame buffer's mapping, as the
    // history and the holdings then show.
    vbe_restore(mode);
    EXPECT_FALSE(machine_display().graphics);
    EXPECT_EQ(machine_display().history, (std::vector<uint16_t>{0x4134, 0x0003}));
    EXPECT_EQ(machine_holdings().mappings, 0);
    vbe_restore(mode);  // no mode set: nothing happens
    EXPECT_EQ(machine_display().history.size(), 2u);
    EXPECT_NE(vbe_set_mode(320, 240, 16), nullptr);  // and the mode can be set again
    vbe_restore(mode);
}

TEST_F(Vbe, FirstMatchingModeOfTheListWins) {
    AdapterDescription adapter = default_adapter();
    // The first entry has the wrong depth and the second the wrong height. The last two both
    // match, so 0x152 has to win over 0x153 by its place in the list.
    adapter.modes = {{0x150, 320, 240, 15}, {0x151, 320, 200, 16}, {0x152, 320, 240, 16}, {0x153, 320, 240, 16}};
    start(adapter);
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->mode, 0x152u);
    vbe_restore(mode);
}

TEST_F(Vbe, SecondSetModeChangesNothing) {
    start(MachineConfig{});
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    // A copy, since mode points at the driver's own record, and a second call that wrote to it
    // would change both sides of a plain comparison.
    const VideoMode before = *mode;
    const int bios_calls = static_cast<int>(machine_bios_calls().size());
    EXPECT_EQ(vbe_set_mode(640, 480, 16), nullptr);
    // The refusal comes before any BIOS call, so the display can't be touched by it.
    EXPECT_EQ(static_cast<int>(machine_bios_calls().size()), bios_calls);
    EXPECT_EQ(std::memcmp(mode, &before, sizeof before), 0);
    EXPECT_EQ(machine_display().history.size(), 1u);
    vbe_restore(mode);
}

// Failures before the mode is set leave the display alone; a failed mapping after it goes back
// to text mode.
TEST_F(Vbe, SetModeFailures) {
    AdapterDescription only_15bit = default_adapter();
    // Each entry misses in size, depth or both: 0x133 has the right size at 15 bits, 0x111 the
    // right depth at 640 x 480. All three are queried before the search gives up.
    only_15bit.modes = {{0x110, 640, 480, 15}, {0x133, 320, 240, 15}, {0x111, 640, 480, 16}};
    start(only_15bit);
    EXPECT_EQ(vbe_set_mode(320, 240, 16), nullptr);
    EXPECT_EQ(machine_call_count(MachineCall::VBE_MODE_INFO), 3);
    EXPECT_TRUE(machine_display().history.empty());

    struct Case {
        MachineCall call;
        int first;
        int mode_queries;  // 4F01h calls made
        std::vector<uint16_t> history;
    };
    // A query failing at the fourth mode must not be passed over for the fifth. The second
    // allocation is the one to fail because the first serves the controller information. Only the
    // failed mapping comes after the mode is set, so only that case has a history: 0x4134, then
    // text mode 3.
    const Case cases[] = {
        {MachineCall::VBE_MODE_INFO, 1, 1, {}},  // a failing query ends the search at once
        {MachineCall::VBE_MODE_INFO, 4, 4, {}},
        {MachineCall::ALLOCATE_DOS_MEMORY, 2, 0, {}},  // the mode information's block
        {MachineCall::VBE_SET_MODE, 1, 17, {}},  // 320 x 240 x 16 is the 17th mode
        {MachineCall::MAP_PHYSICAL, 1, 17, {0x4134, 0x0003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        start_with_fault(c.call, c.first);
        EXPECT_EQ(vbe_set_mode(320, 240, 16), nullptr);
        EXPECT_EQ(machine_call_count(MachineCall::VBE_MODE_INFO), c.mode_queries);
        EXPECT_EQ(machine_display().history, c.history);
        EXPECT_FALSE(machine_display().graphics);
        // Whatever step failed, neither a mapping nor a conventional-memory block may remain.
        EXPECT_EQ(machine_holdings().mappings, 0);
        EXPECT_EQ(machine_holdings().dos_blocks, 0);
    }
}

TEST_F(Vbe, ModeWithoutLinearFrameBufferIsNotSet) {
    AdapterDescription adapter = default_adapter();
    // The only mode fits in size and depth, so its last field, false for no linear frame buffer,
    // is the sole reason for the refusal.
    adapter.modes = {{0x134, 320, 240, 16, false}};
    start(adapter);
    EXPECT_EQ(vbe_set_mode(320, 240, 16), nullptr);
    EXPECT_FALSE(machine_display().graphics);
}

}  // namespace
}  // namespace tesmarak
