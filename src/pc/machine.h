// The stand-in PC as the host sets it up and looks at it: which adapter it has, which calls fail,
// which clock runs it, where its picture goes and which keys reach it. The demo's own code never
// includes this header; it sees only pc/pc.h.
//
// There is one machine per process. machine_reset puts it into the state of a freshly booted PC
// with the given configuration: text mode 3, all conventional memory above the program free, no
// mappings, no heap blocks, no keys, the clock at 0. Without a machine_reset the first call of
// pc.h sets up a default machine (headless, virtual clock, default adapter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "pc/clock.h"
#include "pc/pc.h"

namespace tesmarak {

// ---- The display adapter ----

// One mode of the adapter's mode list, as 4F01h reports it.
struct AdapterMode {
    uint16_t number = 0;             // VBE mode number
    uint16_t x_resolution = 0;       // pixels
    uint16_t y_resolution = 0;       // pixels
    uint8_t bits_per_pixel = 0;      // 8, 15, 16, 24 or 32
    bool linear = true;              // a linear frame buffer is offered (ModeAttributes bit 7)
    uint16_t bytes_per_scan_line = 0;  // after 4F02h; 0: x_resolution x bytes per pixel
};

struct AdapterDescription {
    bool vbe_present = true;      // false: 4F00h is not answered (AX comes back unchanged)
    char signature[4] = {'V', 'E', 'S', 'A'};
    uint16_t vbe_version = 0x0200;  // BCD major.minor
    std::string oem_string;
    std::string vendor_name;      // reported from VBE 2.0 on
    std::string product_name;
    std::string product_rev;
    uint32_t phys_base_ptr = 0xE0000000u;  // PhysBasePtr of every linear mode
    uint32_t video_memory = 4u << 20;      // bytes of display memory (TotalMemory x 64 KiB)
    std::vector<AdapterMode> modes;        // the mode list, in the order the BIOS reports it
    // Where the BIOS keeps the mode list and strings: true, in the caller's 512-byte block (the
    // reserved and OEM data areas) when they fit there and "VBE2" was asked for; false, in the
    // video ROM at C000h.
    bool data_in_block = true;
};

// A VBE 2.0 card with 4 MiB whose list holds 320 x 240 x 16 with a linear frame buffer among
// other usual modes (320 x 240 x 15 before it).
AdapterDescription default_adapter();

// ---- Faults ----

// The calls of pc.h and the video BIOS functions that a test can make fail.
enum class MachineCall {
    ALLOCATE_DOS_MEMORY,   // DPMI 0100h: fails with carry set
    FREE_DOS_MEMORY,       // DPMI 0101h
    SIMULATE_INTERRUPT,    // DPMI 0300h: the interrupt is not called
    MAP_PHYSICAL,          // DPMI 0800h
    FREE_MAPPING,          // DPMI 0801h
    GET_SEGMENT_BASE,      // DPMI 0006h
    VBE_CONTROLLER_INFO,   // int 10h 4F00h: not answered, AX comes back unchanged
    VBE_MODE_INFO,         // int 10h 4F01h: likewise
    VBE_SET_MODE,          // int 10h 4F02h: likewise (so AH is not 0)
    VBE_SCAN_LINE_LENGTH,  // int 10h 4F06h: likewise
    HEAP_ALLOCATE,         // dos_malloc returns null
    COUNT
};

// Calls first, first + 1, ..., first + times - 1 of that kind fail (counted from 1 since the
// reset); times 0 means every call from first on.
struct MachineFault {
    MachineCall call;
    int first = 1;
    int times = 1;
};

// ---- The host: where the picture goes and where keys come from ----

struct HostHooks {
    // Shows a 320 x 240 RGB565 picture (black in text mode). Called when a frame is done, and
    // may be called again by pump to redraw.
    void (*show)(const Frame16& picture, void* user) = nullptr;
    // Handles the host's pending events; keys go to machine_key. Called when a port is read and
    // when a frame is done.
    void (*pump)(void* user) = nullptr;
    void* user = nullptr;
};

struct MachineConfig {
    AdapterDescription adapter = default_adapter();
    std::vector<MachineFault> faults;
    ClockMode clock = ClockMode::VIRTUAL_TIME;
    // true: a frame done twice within one emulated refresh waits for the next refresh.
    bool throttle = true;
    HostHooks host;  // no show and no pump: headless
    // false: display_frame_done keeps no copy of the picture (no show hook may be set, and
    // machine_shown_picture stays black); for a host that takes each picture at once, through
    // machine_display_view or machine_visible_picture.
    bool keep_shown_picture = true;
    // "NAME=value" strings of the DOS environment, in order.
    std::vector<std::string> environment = default_environment();
    std::string program_path = "C:\\TESMARAK.EXE";  // after the environment, as DOS puts it

    // COMSPEC, PATH and ULTRASND=240,3,3,5,5.
    static std::vector<std::string> default_environment();
};

// default_environment with ULTRASND replaced by the host's own when it is set (an empty value
// counts as set). A host value longer than HOST_ULTRASND_MAX bytes, which no card setting is,
// becomes an empty one: unusable like any malformed value, and the environment keeps its size.
inline constexpr std::size_t HOST_ULTRASND_MAX = 255;
std::vector<std::string> environment_with_host_ultrasnd();

void machine_reset(const MachineConfig& config);
// Sets MachineConfig::throttle from now on (a run fast-forwarded on the virtual clock, which
// needs it, then played live without it).
void machine_set_throttle(bool throttle);

// ---- Keys ----

// The keyboard sends a set-1 scan code (Esc down 0x01, up 0x81). Port 0x60 keeps each code until
// it has been read once, then moves to the next one sent; the last one stays. At most
// KEY_CODES_WAITING codes wait to be read, as in a keyboard controller's small buffer: a code that
// comes when they are full pushes out the oldest, so a program that reads the port once a frame
// sees a key within a few frames of its press, whatever storm of keys came before it.
inline constexpr std::size_t KEY_CODES_WAITING = 3;  // a key's press and release, and one more
void machine_key(uint8_t scan_code);

// ---- What the machine shows and holds ----

inline constexpr uint16_t TEXT_MODE_3 = 0x0003;

struct DisplayState {
    bool graphics = false;          // false: text mode 3
    uint16_t mode = TEXT_MODE_3;    // the VBE mode number set by 4F02h (flags removed), or 3
    bool linear = false;            // set with bit 14 (linear frame buffer)
    uint32_t width = 0, height = 0, bits_per_pixel = 0;
    uint32_t bytes_per_scan_line = 0;
    std::vector<uint16_t> history;  // every mode set since the reset: 4F02h's BX, or 3 for text mode
};
const DisplayState& machine_display();

// The visible 320 x 240 of the display memory at the scan line length in force, as RGB565
// (a 15-bit mode is widened); black in text mode.
void machine_visible_picture(Frame16& picture);
// The display's picture as it is now, read in place: the display memory itself where the mode
// stores a Frame16 (320 x 240, 16 bits, 640 bytes a row), else null (machine_visible_picture
// converts the others). Valid until the demo writes the display again.
const Frame16* machine_display_view();
// The picture the host was last given (at the last display_frame_done), and how many so far.
const Frame16& machine_shown_picture();
int machine_frames_done();

// Blocks and mappings still held, to see that a run released everything.
struct MachineHoldings {
    int dos_blocks = 0;   // conventional-memory blocks from 0100h
    int mappings = 0;     // physical mappings from 0800h
    int heap_blocks = 0;  // dos_malloc blocks
};
MachineHoldings machine_holdings();

// The size asked for by every dos_malloc call since the reset, in order.
std::vector<std::size_t> machine_heap_requests();

// How often each call was made since the reset.
int machine_call_count(MachineCall call);

// Calls the machine refused because a real PC would have misbehaved on them (a BIOS buffer
// outside an allocated block, freeing what was not allocated, ...), one line each.
const std::vector<std::string>& machine_misuses();

// The registers of every interrupt 10h call since the reset, as the caller passed them.
const std::vector<RealModeCall>& machine_bios_calls();

// The display memory behind PhysBasePtr.
uint8_t* machine_video_memory();

}  // namespace tesmarak
