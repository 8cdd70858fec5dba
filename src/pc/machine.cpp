// The emulated PC: conventional memory with a PSP and environment, the DPMI calls the demo makes,
// a VBE 2.0 video BIOS answering from an AdapterDescription, display memory, the retrace and
// keyboard ports, a counted C heap, and frame pacing. Host output goes through HostHooks.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "pc/machine.h"
#include "pc/pc.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tesmarak {
namespace {

// ---- Conventional memory layout (segments) ----
constexpr uint16_t ENVIRONMENT_SEGMENT = 0x0600;  // 8 KiB up to the PSP
constexpr uint32_t ENVIRONMENT_BYTES = 0x2000;
constexpr uint16_t PSP_SEGMENT = 0x0800;          // 256 bytes, then the program
// The range up to END_FREE_SEGMENT is 9000h paragraphs, 576 KiB, which is the most all blocks
// together can hold.
constexpr uint16_t FIRST_FREE_SEGMENT = 0x1000;   // DOS blocks from here ...
constexpr uint16_t END_FREE_SEGMENT = 0xA000;     // ... to the top of the 640 KiB
constexpr uint16_t VIDEO_ROM_SEGMENT = 0xC000;    // the adapter's ROM: mode list and strings
constexpr uint32_t VIDEO_ROM_BYTES = 0x10000;
constexpr uint32_t VIDEO_ROM_DATA_OFFSET = 0x100;  // past the ROM header

constexpr uint16_t PSP_SELECTOR = 0x00A7;
constexpr uint16_t FIRST_BLOCK_SELECTOR = 0x0107;  // selectors of 0100h blocks step by 8
constexpr uint16_t SELECTOR_STEP = 8;

// ---- Video BIOS ----
constexpr uint8_t VBE_FUNCTION_GROUP = 0x4F;  // AH of every VBE call; AL = 4Fh: supported
constexpr uint16_t VBE_SUCCESS = 0x004F;
constexpr uint16_t VBE_FAILED = 0x014F;
constexpr uint16_t VBE_INVALID_IN_MODE = 0x024F;
constexpr uint16_t VBE_LINEAR_BIT = 0x4000;      // 4F02h BX bit 14: use the linear frame buffer
constexpr uint16_t VBE_KEEP_MEMORY_BIT = 0x8000; // 4F02h BX bit 15: do not clear display memory
constexpr uint16_t VBE_MODE_MASK = 0x3FFF;
constexpr uint32_t CONTROLLER_INFO_SIZE = 512;   // with "VBE2" asked for; 256 otherwise
constexpr uint32_t CONTROLLER_INFO_V1_SIZE = 256;
constexpr uint32_t MODE_INFO_SIZE = 256;
constexpr uint32_t RESERVED_AREA = 34;           // start of the block's reserved area (to 255)
constexpr uint32_t OEM_DATA_AREA = 256;          // start of the block's OEM data area (to 511)

// ---- Retrace timing: refresh n starts at 800 n with its vertical retrace ----
constexpr int64_t RETRACE_LENGTH = REFRESH_PERIOD / 16;  // 50 units, about 1 ms of each refresh

constexpr uint8_t FLOATING_BUS = 0xFF;  // what a port with nothing behind it reads

// Sizes count in paragraphs of 16 bytes, so a block ends just before segment + paragraphs and
// neighbours may touch there.
struct DosBlock {
    uint16_t segment;
    uint16_t paragraphs;
};

// Display memory. It comes zeroed as fresh pages of the system's (nothing written, a page
// mapped only when first touched), and stays known to be zero until a pointer into it is handed
// out, so a mode set that clears it need not write it again before then.
struct DisplayMemory {
    uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool zero = true;
    explicit DisplayMemory(std::size_t n) : size(n) {
#if defined(__linux__)
        // mmap refuses a length of 0, so an adapter without memory still maps one byte. The
        // destructor has to round the size the same way.
        void* p = mmap(nullptr, std::max<std::size_t>(n, 1), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#else
        bytes = static_cast<uint8_t*>(std::calloc(std::max<std::size_t>(n, 1), 1));
#endif
        if (bytes == nullptr) throw std::bad_alloc();  // the system gives no memory: the host reports it
    }
    DisplayMemory(const DisplayMemory&) = delete;
    DisplayMemory& operator=(const DisplayMemory&) = delete;
    ~DisplayMemory() {
#if defined(__linux__)
        munmap(bytes, std::max<std::size_t>(size, 1));
#else
        std::free(bytes);
#endif
    }
    // The way to get a pointer that may be written through. Writing through bytes directly would
    // leave zero set, and the next clear would then skip its memset and show old pixels.
    uint8_t* hand_out() {
        zero = false;
        return bytes;
    }
    // still_written says that someone keeps a writable pointer after this clear. The memory is
    // zero now but may not stay so, so it is left marked as written and the next clear does the
    // memset again.
    void clear(bool still_written) {
        if (!zero) std::memset(bytes, 0, size);
        zero = !still_written;
    }
};

// What one reset creates and the next one destroys; conventional_memory and rom_data live outside
// it and are refilled by set_up. The configuration is a copy, so the caller's may go away.
// key_mutex goes with the three key fields, heap_mutex with heap and heap_requests.
struct Machine {
    explicit Machine(const MachineConfig& c) : config(c), video_memory(c.adapter.video_memory) {}
    MachineConfig config;
    int call_counts[static_cast<int>(MachineCall::COUNT)] = {};
    std::vector<std::string> misuses;
    std::vector<RealModeCall> bios_calls;

    std::map<uint16_t, DosBlock> blocks;  // by selector
    DisplayMemory video_memory;
    std::map<uintptr_t, uint32_t> mappings;  // linear address -> size
    bool video_memory_exposed = false;       // machine_video_memory was called
    DisplayState display;

    // Intervals count from 0, so -1 matches none and the first status read after a reset answers
    // without waiting.
    int64_t last_status_interval = -1;  // retrace interval of the previous 3DAh read
    // Below every refresh number, so a first frame finished during refresh 0 is not held back.
    int64_t last_shown_refresh = -1;
    int frames_done = 0;
    Frame16 shown{};

    std::mutex key_mutex;
    std::deque<uint8_t> key_queue;
    uint8_t key_latched = 0;
    bool key_latched_read = true;

    std::mutex heap_mutex;
    std::unordered_map<void*, std::size_t> heap;
    std::vector<std::size_t> heap_requests;
};

// Indexed by real-mode linear address: the byte at segment:offset lies at segment * 16 + offset.
// place relies on this when it turns a host pointer back into an address.
alignas(16) uint8_t conventional_memory[DOS_MEMORY_SIZE];
Machine* the_machine = nullptr;

void set_up(const MachineConfig& config);

// Sets up a default machine on first use, so entry points work without a machine_reset before
// them. The reference is good only until the next reset, which deletes the object.
Machine& machine() {
    if (the_machine == nullptr) set_up(MachineConfig{});
    return *the_machine;
}

void misuse(const std::string& what) { machine().misuses.push_back(what); }

// Counts the call and tells whether a configured fault makes it fail.
bool fails(MachineCall call) {
    Machine& m = machine();
    // Counted before the faults are looked at, so the first call is number 1 and failed calls
    // count too. Callers ask this before their own checks, so requests they then refuse are
    // counted as well.
    const int n = ++m.call_counts[static_cast<int>(call)];
    for (const MachineFault& f : m.config.faults) {
        // first = 3 with times = 2 fails calls 3 and 4; times = 0 fails call 3 and all later ones.
        if (f.call == call && n >= f.first && (f.times == 0 || n < f.first + f.times)) return true;
    }
    return false;
}

void pump_host() {
    const HostHooks& h = machine().config.host;
    if (h.pump) h.pump(h.user);
}

// ---- Memory helpers ----

void put16(uint8_t* p, uint16_t v) {
    // Stored byte by byte, low byte first, so the layout does not depend on the host's byte order
    // and odd offsets such as the one at 31 in the mode block cause no alignment trouble.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
// Packs segment and offset into one value with the smallest offset possible: C0123h becomes
// C012:0003, stored as C0120003h. The address must be below 1 MiB, or its segment would not fit in
// 16 bits.
uint32_t far_pointer(uint32_t real_address) {
    return (real_address >> 4) << 16 | (real_address & 0xF);
}

// Whether [address, address + size) lies inside one allocated conventional-memory block.
bool inside_block(uint32_t address, uint32_t size) {
    for (const auto& [selector, block] : machine().blocks) {
        const uint32_t start = real_mode_address(block.segment, 0);
        const uint32_t end = start + block.paragraphs * 16u;
        // Each block is tested alone, so a buffer running from one block into an adjacent one is
        // refused even though all its bytes are allocated. A buffer ending exactly at the block's
        // end is accepted.
        if (address >= start && address + size <= end) return true;
    }
    return false;
}

// Fills both the environment and the PSP that points to it. The environment is a run of
// NUL-terminated strings, an empty string, a 16-bit count of 1 and the program's path, so a
// program can find its own location behind the variables.
void write_environment(const MachineConfig& config) {
    uint8_t* env = dos_pointer(real_mode_address(ENVIRONMENT_SEGMENT, 0));
    std::memset(env, 0, ENVIRONMENT_BYTES);
    std::string block;
    // std::string keeps embedded NULs and counts them in size(), which the size check and the copy
    // below depend on.
    for (const std::string& s : config.environment) block += s + '\0';
    block += '\0';
    block += '\x01';  // one string follows: the program's path
    block += '\0';
    block += config.program_path + '\0';
    // Anything longer would run into the PSP, which starts right behind the environment, so an
    // oversized configuration stops the process.
    if (block.size() > ENVIRONMENT_BYTES) {
        std::fprintf(stderr, "machine: the DOS environment exceeds %u bytes\n", ENVIRONMENT_BYTES);
        std::abort();
    }
    std::memcpy(env, block.data(), block.size());

    uint8_t* psp = dos_pointer(real_mode_address(PSP_SEGMENT, 0));
    std::memset(psp, 0, 256);
    psp[0] = 0xCD;  // INT 20h
    psp[1] = 0x20;
    put16(psp + 0x02, END_FREE_SEGMENT);     // first segment beyond the program's memory
    put16(psp + 0x2C, ENVIRONMENT_SEGMENT);  // environment segment
    // The length byte before it, at 80h, is 0 from the memset; the carriage return ends the tail.
    psp[0x81] = 0x0D;                        // empty command tail
}

// Places the adapter's mode list and strings, returning their real-mode addresses.
struct AdapterData {
    uint32_t modes, oem, vendor, product, rev;
};

// Copies data to the cursor, moves the cursor past it and returns where it went as a real-mode
// linear address. The cursor must point into conventional_memory, and the caller must have checked
// the room, as nothing is checked here.
uint32_t place(uint8_t*& cursor, const void* data, std::size_t size) {
    const uint32_t address = static_cast<uint32_t>(cursor - conventional_memory);
    std::memcpy(cursor, data, size);
    cursor += size;
    return address;
}

// Numbers are 16-bit, low byte first, and FFFFh ends the list, so even an adapter with no modes
// gives two bytes. The 18 modes of default_adapter take 38.
std::vector<uint8_t> mode_list_bytes(const AdapterDescription& a) {
    std::vector<uint8_t> bytes;
    for (const AdapterMode& m : a.modes) {
        bytes.push_back(static_cast<uint8_t>(m.number));
        bytes.push_back(static_cast<uint8_t>(m.number >> 8));
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    return bytes;
}

AdapterData write_rom(const AdapterDescription& a) {
    uint8_t* rom = dos_pointer(real_mode_address(VIDEO_ROM_SEGMENT, 0));
    std::memset(rom, 0, VIDEO_ROM_BYTES);
    rom[0] = 0x55;  // option ROM signature
    rom[1] = 0xAA;
    const std::vector<uint8_t> modes = mode_list_bytes(a);
    // The 4 is for the NULs that end the four strings. The check has to come before the first
    // place call, which would write past the ROM area without noticing.
    const std::size_t need = modes.size() + a.oem_string.size() + a.vendor_name.size() + a.product_name.size() +
                             a.product_rev.size() + 4;
    if (need > VIDEO_ROM_BYTES - VIDEO_ROM_DATA_OFFSET) {
        std::fprintf(stderr, "machine: the adapter's mode list and strings exceed its ROM\n");
        std::abort();
    }
    uint8_t* cursor = rom + VIDEO_ROM_DATA_OFFSET;
    AdapterData d{};
    d.modes = place(cursor, modes.data(), modes.size());
    d.oem = place(cursor, a.oem_string.c_str(), a.oem_string.size() + 1);
    d.vendor = place(cursor, a.vendor_name.c_str(), a.vendor_name.size() + 1);
    d.product = place(cursor, a.product_name.c_str(), a.product_name.size() + 1);
    d.rev = place(cursor, a.product_rev.c_str(), a.product_rev.size() + 1);
    return d;
}

// Addresses inside the video ROM, valid until the next set_up. vbe_controller_info works on a
// copy, so moving data into a caller's block does not alter what later calls see.
AdapterData rom_data;

const AdapterMode* find_mode(uint16_t number) {
    for (const AdapterMode& m : machine().config.adapter.modes) {
        if (m.number == number) return &m;
    }
    return nullptr;
}

// Rounds up to whole bytes, so a 15-bit pixel takes 2 like a 16-bit one.
uint32_t bytes_per_pixel(uint32_t bits) { return (bits + 7) / 8; }

// A mode that gives no pitch gets rows without padding: 640 pixels at 16 bits make 1280 bytes.
uint16_t default_pitch(const AdapterMode& m) {
    return m.bytes_per_scan_line != 0 ? m.bytes_per_scan_line
                                      : static_cast<uint16_t>(m.x_resolution * bytes_per_pixel(m.bits_per_pixel));
}

// ---- VBE functions; each returns the AX to hand back ----

uint16_t vbe_controller_info(RealModeCall& call) {
    const AdapterDescription& a = machine().config.adapter;
    const uint32_t address = real_mode_address(call.es, static_cast<uint16_t>(call.edi));
    uint8_t* block = dos_pointer(address);
    // The caller's request is the text already in the block, so it must be read before the memset
    // below wipes it. The bound keeps the comparison inside DOS memory, as ES:DI may hold any
    // address.
    const bool vbe2_asked = address + 4 <= DOS_MEMORY_SIZE && std::memcmp(block, "VBE2", 4) == 0;
    const bool full = vbe2_asked && a.vbe_version >= 0x0200;
    const uint32_t size = full ? CONTROLLER_INFO_SIZE : CONTROLLER_INFO_V1_SIZE;
    // The room needed depends on the answer: a caller that writes VBE2 must offer 512 bytes when
    // the adapter is version 2.0 or later. Otherwise nothing is written and AX goes back
    // unchanged, without the 4Fh in AL that marks a supported call.
    if (!inside_block(address, size)) {
        misuse("4F00h: ES:DI does not hold a block of " + std::to_string(size) + " bytes");
        return static_cast<uint16_t>(call.eax);
    }
    std::memset(block, 0, size);
    std::memcpy(block, a.signature, 4);
    put16(block + 4, a.vbe_version);
    put32(block + 10, 0);                                                  // Capabilities
    // Counted in 64 KiB units, so 4 MiB is reported as 64.
    put16(block + 18, static_cast<uint16_t>(a.video_memory / 65536));      // TotalMemory
    AdapterData d = rom_data;
    if (full) {
        put16(block + 20, 0x0100);  // OemSoftwareRev
        if (a.data_in_block) {
            const std::vector<uint8_t> modes = mode_list_bytes(a);
            // The reserved area holds 222 bytes, enough for 110 modes and the end mark. A longer
            // list stays in the ROM, and the pointer stored later still leads to it.
            if (modes.size() <= OEM_DATA_AREA - RESERVED_AREA) {
                uint8_t* cursor = block + RESERVED_AREA;
                d.modes = place(cursor, modes.data(), modes.size());
            }
            // The strings move together or not at all: all four with their NULs must fit in 256
            // bytes, otherwise each pointer keeps its ROM address.
            if (a.oem_string.size() + a.vendor_name.size() + a.product_name.size() + a.product_rev.size() + 4 <=
                CONTROLLER_INFO_SIZE - OEM_DATA_AREA) {
                uint8_t* cursor = block + OEM_DATA_AREA;
                d.oem = place(cursor, a.oem_string.c_str(), a.oem_string.size() + 1);
                d.vendor = place(cursor, a.vendor_name.c_str(), a.vendor_name.size() + 1);
                d.product = place(cursor, a.product_name.c_str(), a.product_name.size() + 1);
                d.rev = place(cursor, a.product_rev.c_str(), a.product_rev.size() + 1);
            }
        }
        put32(block + 22, far_pointer(d.vendor));
        put32(block + 26, far_pointer(d.product));
        put32(block + 30, far_pointer(d.rev));
    }
    // Stored only now because the in-block copies above may have replaced these two addresses.
    // Both fields exist in the short block as well, where they point into the ROM.
    put32(block + 6, far_pointer(d.oem));
    put32(block + 14, far_pointer(d.modes));
    return VBE_SUCCESS;
}

uint16_t vbe_mode_info(RealModeCall& call) {
    const AdapterDescription& a = machine().config.adapter;
    const uint32_t address = real_mode_address(call.es, static_cast<uint16_t>(call.edi));
    if (!inside_block(address, MODE_INFO_SIZE)) {
        misuse("4F01h: ES:DI does not hold a block of 256 bytes");
        return static_cast<uint16_t>(call.eax);
    }
    const AdapterMode* m = find_mode(static_cast<uint16_t>(call.ecx));
    // The block is still untouched here, so a failed query leaves the caller's earlier contents in
    // place.
    if (m == nullptr) return VBE_FAILED;
    uint8_t* b = dos_pointer(address);
    std::memset(b, 0, MODE_INFO_SIZE);
    const uint16_t pitch = default_pitch(*m);
    put16(b + 0, static_cast<uint16_t>(0x001B | (m->linear ? 0x0080 : 0)));  // supported, colour, graphics
    b[2] = 0x07;                      // window A readable, writable
    put16(b + 4, 64);                 // WinGranularity, KiB
    put16(b + 6, 64);                 // WinSize, KiB
    put16(b + 8, 0xA000);             // WinASegment
    put16(b + 16, pitch);             // BytesPerScanLine
    put16(b + 18, m->x_resolution);
    put16(b + 20, m->y_resolution);
    b[22] = 8;                        // XCharSize
    b[23] = 16;                       // YCharSize
    b[24] = 1;                        // NumberOfPlanes
    b[25] = m->bits_per_pixel;
    b[26] = 1;                        // NumberOfBanks
    b[27] = m->bits_per_pixel == 8 ? 4 : 6;  // packed pixel or direct colour
    const uint32_t page = static_cast<uint32_t>(pitch) * m->y_resolution;
    b[29] = static_cast<uint8_t>(std::min<uint32_t>(page ? a.video_memory / page - 1 : 0, 255));
    b[30] = 1;
    struct Masks {
        uint8_t v[8];
    };
    // Four pairs of size and lowest bit, for red, green, blue and reserved. {5, 11, 6, 5, 5, 0, 0,
    // 0} means 5 bits of red from bit 11, 6 of green from bit 5 and 5 of blue from bit 0. Palette
    // modes keep all zeros.
    Masks masks{};
    switch (m->bits_per_pixel) {
        case 15: masks = {{5, 10, 5, 5, 5, 0, 1, 15}}; break;
        case 16: masks = {{5, 11, 6, 5, 5, 0, 0, 0}}; break;
        case 24: masks = {{8, 16, 8, 8, 8, 0, 0, 0}}; break;
        case 32: masks = {{8, 16, 8, 8, 8, 0, 8, 24}}; break;
        default: break;
    }
    std::memcpy(b + 31, masks.v, 8);
    // Without a linear frame buffer the address stays 0 from the memset, in step with bit 7 of the
    // attributes above.
    if (m->linear) put32(b + 40, a.phys_base_ptr);
    return VBE_SUCCESS;
}

// Zeroes the geometry, so nothing can take the former graphics size for a current one. Display
// memory is not touched. The mode is added to the history, and vbe_set_mode then overwrites that
// entry.
void enter_text_mode() {
    DisplayState& d = machine().display;
    d.graphics = false;
    d.mode = TEXT_MODE_3;
    d.linear = false;
    d.width = d.height = d.bits_per_pixel = d.bytes_per_scan_line = 0;
    d.history.push_back(TEXT_MODE_3);
}

uint16_t vbe_set_mode(const RealModeCall& call) {
    Machine& mc = machine();
    const uint16_t bx = static_cast<uint16_t>(call.ebx);
    const uint16_t number = bx & VBE_MODE_MASK;
    if (number == TEXT_MODE_3) {
        enter_text_mode();
        // The history keeps BX as the caller passed it, flag bits included, just as for graphics
        // modes.
        mc.display.history.back() = bx;
        return VBE_SUCCESS;
    }
    const AdapterMode* m = find_mode(number);
    // Tested before any state changes, so a refused mode leaves the former picture, its geometry
    // and the history as they were.
    if (m == nullptr || ((bx & VBE_LINEAR_BIT) && !m->linear)) return VBE_FAILED;
    DisplayState& d = mc.display;
    d.graphics = true;
    d.mode = number;
    d.linear = (bx & VBE_LINEAR_BIT) != 0;
    d.width = m->x_resolution;
    d.height = m->y_resolution;
    d.bits_per_pixel = m->bits_per_pixel;
    // A mode set brings back the mode's own pitch and drops one chosen earlier through 4F06h.
    d.bytes_per_scan_line = default_pitch(*m);
    d.history.push_back(bx);
    // A mapping still held or a pointer from machine_video_memory may write it again.
    if (!(bx & VBE_KEEP_MEMORY_BIT)) mc.video_memory.clear(!mc.mappings.empty() || mc.video_memory_exposed);
    return VBE_SUCCESS;
}

uint16_t vbe_scan_line_length(RealModeCall& call) {
    Machine& mc = machine();
    DisplayState& d = mc.display;
    // In text mode the height and pixel size are 0, and the divisions below would fail.
    if (!d.graphics) return VBE_FAILED;
    const uint8_t subfunction = static_cast<uint8_t>(call.ebx);
    const uint32_t pixel_bytes = bytes_per_pixel(d.bits_per_pixel);
    const uint32_t memory = static_cast<uint32_t>(mc.video_memory.size);
    const uint16_t cx = static_cast<uint16_t>(call.ecx);
    uint32_t bytes = d.bytes_per_scan_line;
    switch (subfunction) {
        case 0: bytes = cx * pixel_bytes; break;  // set in pixels
        case 1: break;                            // get
        case 2: bytes = cx; break;                // set in bytes
        case 3: bytes = std::min<uint32_t>(memory / d.height, 0xFFFF); break;  // get the maximum
        default: return VBE_FAILED;
    }
    if (bytes < d.width * pixel_bytes || bytes * d.height > memory) return VBE_INVALID_IN_MODE;
    // Only the two set calls change the pitch, and only after the check above; asking for the
    // maximum reports it without selecting it.
    if (subfunction == 0 || subfunction == 2) d.bytes_per_scan_line = bytes;
    // The answer is the pitch in bytes, in pixels and the number of rows that fit. For 320x240 at
    // 16 bits with 4 MiB that is 640, 320 and 4194304 / 640 = 6553.
    call.ebx = (call.ebx & 0xFFFF0000u) | bytes;
    call.ecx = (call.ecx & 0xFFFF0000u) | (bytes / pixel_bytes);
    call.edx = (call.edx & 0xFFFF0000u) | std::min<uint32_t>(memory / bytes, 0xFFFF);
    return VBE_SUCCESS;
}

// Runs one INT 10h call on the caller's registers. A call that is unknown, or made to fail by a
// configured fault, leaves AX as it came in, so AL never becomes 4Fh and the caller sees an
// unsupported function.
void video_bios(RealModeCall& call) {
    const uint16_t ax = static_cast<uint16_t>(call.eax);
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    const uint8_t al = static_cast<uint8_t>(ax);
    uint16_t result = ax;  // what a BIOS that does not know the call leaves
    if (ah == VBE_FUNCTION_GROUP) {
        switch (al) {
            case 0x00:
                // fails has to stand first: the call is then counted even when the adapter has no
                // VBE.
                if (!fails(MachineCall::VBE_CONTROLLER_INFO) && machine().config.adapter.vbe_present)
                    result = vbe_controller_info(call);
                break;
            case 0x01:
                if (!fails(MachineCall::VBE_MODE_INFO)) result = vbe_mode_info(call);
                break;
            case 0x02:
                if (!fails(MachineCall::VBE_SET_MODE)) result = vbe_set_mode(call);
                break;
            case 0x06:
                if (!fails(MachineCall::VBE_SCAN_LINE_LENGTH)) result = vbe_scan_line_length(call);
                break;
            default: break;
        }
    } else if (ah == 0x00 && (al & 0x7F) == TEXT_MODE_3) {  // set video mode 3
        // AL = 83h ends here too, since bit 7 is masked off; it makes no difference, as display
        // memory is left alone either way. AX also comes back unchanged.
        enter_text_mode();
    }
    call.eax = (call.eax & 0xFFFF0000u) | result;
}

// ---- Ports ----

// Refresh n is split in two intervals: 2n, its retrace, and 2n + 1, the picture.
int64_t status_interval(int64_t time) {
    // Time 830 is 30 units into refresh 1, inside the retrace, so it gives interval 2; time 900 is
    // past the first 50 units and gives 3. interval_start goes the other way: 2 starts at 800, 3
    // at 850.
    const int64_t refresh = time / REFRESH_PERIOD;
    return 2 * refresh + (time % REFRESH_PERIOD < RETRACE_LENGTH ? 0 : 1);
}
int64_t interval_start(int64_t interval) {
    return interval / 2 * REFRESH_PERIOD + (interval % 2 ? RETRACE_LENGTH : 0);
}

uint8_t read_status() {
    Machine& m = machine();
    // A program polls this port in a loop until the retrace bit changes. Sleeping to the next edge
    // on a repeated read spares the host the spinning, and on the virtual clock it is what moves
    // time on, since that clock stands still between waits.
    int64_t interval = status_interval(clock_now());
    if (interval == m.last_status_interval) {
        // Nothing would change before the next edge: wait for it, and read there.
        ++interval;
        clock_wait_until(interval_start(interval));
    }
    // Stores the edge waited for, not the time on waking. After a late wake the caller still sees
    // that interval once, so a whole retrace cannot slip by between two reads.
    m.last_status_interval = interval;
    return interval % 2 == 0 ? VGA_RETRACE_BIT : 0;
}

// Takes the oldest waiting scan code. With none waiting it repeats the last one, or gives 0 before
// the first key, so a program polling without new input sees no change.
uint8_t read_keyboard() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.key_mutex);
    if (m.key_latched_read && !m.key_queue.empty()) {
        m.key_latched = m.key_queue.front();
        m.key_queue.pop_front();
    }
    m.key_latched_read = true;
    return m.key_latched;
}

void set_up(const MachineConfig& config) {
    if (the_machine != nullptr) {
        // Blocks the program never freed go with the old machine, so pointers from dos_malloc must
        // not be used after a reset.
        for (auto& [block, size] : the_machine->heap) std::free(block);
        delete the_machine;
        the_machine = nullptr;  // a new one that cannot be had leaves none
    }
    the_machine = new Machine(config);
    Machine& m = *the_machine;
    // Wipes the old environment, PSP and ROM as well, so it must come before the two calls that
    // write them anew.
    std::memset(conventional_memory, 0, sizeof conventional_memory);
    write_environment(config);
    rom_data = write_rom(config.adapter);
    m.display = DisplayState{};
    // Comes last, so on the live clock the time spent setting up is not counted as machine time.
    clock_reset(config.clock);
}

}  // namespace

// ---- machine.h ----

AdapterDescription default_adapter() {
    // Fields not set here keep the defaults of AdapterDescription.
    AdapterDescription a;
    a.vbe_version = 0x0200;
    a.oem_string = "Stand-in VGA BIOS";
    a.vendor_name = "tesmarak";
    a.product_name = "Stand-in VBE 2.0 adapter";
    a.product_rev = "1.0";
    a.modes = {
        {0x100, 640, 400, 8},   {0x101, 640, 480, 8},   {0x103, 800, 600, 8},   {0x105, 1024, 768, 8},
        {0x10D, 320, 200, 15},  {0x10E, 320, 200, 16},  {0x10F, 320, 200, 24},  {0x110, 640, 480, 15},
        {0x111, 640, 480, 16},  {0x112, 640, 480, 24},  {0x113, 800, 600, 15},  {0x114, 800, 600, 16},
        {0x116, 1024, 768, 15}, {0x117, 1024, 768, 16}, {0x130, 320, 240, 8},   {0x133, 320, 240, 15},
        {0x134, 320, 240, 16},  {0x135, 320, 240, 24},
    };
    return a;
}

std::vector<std::string> MachineConfig::default_environment() {
    return {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS", "ULTRASND=240,3,3,5,5"};
}

std::vector<std::string> environment_with_host_ultrasnd() {
    std::vector<std::string> env = MachineConfig::default_environment();
    if (const char* host = std::getenv("ULTRASND")) {
        for (std::string& s : env) {
            if (s.rfind("ULTRASND=", 0) == 0) {
                // A host value over the limit is replaced by an empty one, not cut short, as a
                // shortened setting could read as a different valid one. With no host variable the
                // default entry stays.
                s = std::string("ULTRASND=") + (std::strlen(host) <= HOST_ULTRASND_MAX ? host : "");
            }
        }
    }
    return env;
}

void machine_reset(const MachineConfig& config) { set_up(config); }

void machine_key(uint8_t scan_code) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.key_mutex);
    // A full queue gives up its oldest code, so the newest keys still arrive when the program has
    // not read the port for a while.
    if (m.key_queue.size() == KEY_CODES_WAITING) m.key_queue.pop_front();
    m.key_queue.push_back(scan_code);
}

const DisplayState& machine_display() { return machine().display; }

// Copies the top left part of the display that fits the screen, as 5:6:5 pixels. Text mode and
// depths other than 15 and 16 bits give a black picture, since rows and columns are then 0.
void machine_visible_picture(Frame16& picture) {
    Machine& m = machine();
    const DisplayState& d = m.display;
    const bool shown = d.graphics && (d.bits_per_pixel == 15 || d.bits_per_pixel == 16);
    const uint32_t rows = shown ? std::min<uint32_t>(d.height, SCREEN_HEIGHT) : 0;
    const uint32_t columns = shown ? std::min<uint32_t>(d.width, SCREEN_WIDTH) : 0;
    // Only a picture that does not cover the whole screen needs black around it.
    const bool covers = rows == SCREEN_HEIGHT && columns == SCREEN_WIDTH &&
                        std::size_t{rows - 1} * d.bytes_per_scan_line + columns * 2 <= m.video_memory.size;
    // Must run before the copy: cropped modes, and rows the loop below gives up because they lie
    // past the end of display memory, rely on this black.
    if (!covers) std::memset(picture.pixels, 0, sizeof picture.pixels);
    // 16-bit pixels are stored as the host's own on a little-endian host: whole rows copy.
    const bool copy_rows = d.bits_per_pixel == 16 && std::endian::native == std::endian::little;
    for (uint32_t y = 0; y < rows; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * d.bytes_per_scan_line;
        if (row + columns * 2 > m.video_memory.size) break;
        uint16_t* out = &picture.pixels[y * SCREEN_WIDTH];
        if (copy_rows) {
            // Reads bytes directly instead of calling hand_out: a read leaves the memory's
            // known-zero state intact, so a later clearing mode set can still skip its memset.
            std::memcpy(out, m.video_memory.bytes + row, columns * 2);
            continue;
        }
        for (uint32_t x = 0; x < columns; ++x) {
            const uint8_t* p = m.video_memory.bytes + row + 2 * x;
            uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
            if (d.bits_per_pixel == 15) {  // x:5:5:5 -> 5:6:5, the green's low bit copied from its top
                // Full green, 03E0h, shifts to 07C0h, and its top bit 0200h moves down to 0020h,
                // giving 07E0h. Without that copied bit, full green would stop at 62 of 63.
                v = static_cast<uint16_t>((v & 0x7FE0) << 1 | (v & 0x0200) >> 4 | (v & 0x001F));
            }
            out[x] = v;
        }
    }
}

// Gives the display memory itself as a picture when it already has the exact layout of a Frame16,
// which saves the copy. Any other depth, size or pitch gives null, as the picture would need
// converting, cropping or padding.
const Frame16* machine_display_view() {
    Machine& m = machine();
    const DisplayState& d = m.display;
    const bool frame16 = d.graphics && d.bits_per_pixel == 16 && d.width == SCREEN_WIDTH &&
                         d.height == SCREEN_HEIGHT && d.bytes_per_scan_line == SCREEN_WIDTH * 2 &&
                         m.video_memory.size >= sizeof(Frame16) && std::endian::native == std::endian::little;
    static_assert(alignof(Frame16) <= alignof(std::max_align_t));
    // The view is live: it changes as the program draws and ends with the next machine_reset.
    return frame16 ? reinterpret_cast<const Frame16*>(m.video_memory.bytes) : nullptr;
}

const Frame16& machine_shown_picture() { return machine().shown; }
int machine_frames_done() { return machine().frames_done; }

MachineHoldings machine_holdings() {
    Machine& m = machine();
    MachineHoldings h;
    h.dos_blocks = static_cast<int>(m.blocks.size());
    h.mappings = static_cast<int>(m.mappings.size());
    std::lock_guard<std::mutex> lock(m.heap_mutex);
    h.heap_blocks = static_cast<int>(m.heap.size());
    return h;
}

int machine_call_count(MachineCall call) { return machine().call_counts[static_cast<int>(call)]; }
const std::vector<std::string>& machine_misuses() { return machine().misuses; }
const std::vector<RealModeCall>& machine_bios_calls() { return machine().bios_calls; }
std::vector<std::size_t> machine_heap_requests() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.heap_mutex);
    return m.heap_requests;
}
uint8_t* machine_video_memory() {
    Machine& m = machine();
    // There is no call that gives this pointer back, so the flag stays set until a reset, and mode
    // sets keep treating the memory as possibly written.
    m.video_memory_exposed = true;
    return m.video_memory.hand_out();
}

// ---- pc.h ----

uint8_t* dos_memory() { return conventional_memory; }

bool dpmi_allocate_dos_memory(uint16_t paragraphs, uint16_t& segment, uint16_t& selector) {
    Machine& m = machine();
    if (fails(MachineCall::ALLOCATE_DOS_MEMORY) || paragraphs == 0) return false;
    // First fit between the blocks held, in address order.
    std::vector<DosBlock> held;
    for (const auto& [sel, block] : m.blocks) held.push_back(block);
    // The map is ordered by selector, which says nothing about address once blocks have been freed
    // and selectors reused, so the gaps can only be found after sorting.
    std::sort(held.begin(), held.end(), [](const DosBlock& a, const DosBlock& b) { return a.segment < b.segment; });
    uint32_t start = FIRST_FREE_SEGMENT;
    for (const DosBlock& b : held) {
        if (start + paragraphs <= b.segment) break;
        // With 10h paragraphs held at 1000h and at 1030h, a request for 20h moves start to 1010h,
        // finds that it ends exactly at 1030h and takes that gap. The sums are 32-bit, so a large
        // request cannot wrap round.
        start = std::max<uint32_t>(start, b.segment + b.paragraphs);
    }
    if (start + paragraphs > END_FREE_SEGMENT) return false;
    uint16_t sel = FIRST_BLOCK_SELECTOR;
    while (m.blocks.count(sel) != 0) sel = static_cast<uint16_t>(sel + SELECTOR_STEP);
    // Selectors are reused, lowest first: 0107h, 010Fh, 0117h and so on. The contents are not
    // cleared, so a block may still hold what an earlier owner wrote.
    m.blocks[sel] = DosBlock{static_cast<uint16_t>(start), paragraphs};
    segment = static_cast<uint16_t>(start);
    selector = sel;
    return true;
}

bool dpmi_free_dos_memory(uint16_t selector) {
    Machine& m = machine();
    if (fails(MachineCall::FREE_DOS_MEMORY)) return false;
    // A configured fault returns before this, so the block then stays held and shows up in
    // machine_holdings. An unknown selector, or one freed twice, is noted as a misuse.
    if (m.blocks.erase(selector) == 0) {
        misuse("0101h: selector " + std::to_string(selector) + " is not a DOS memory block");
        return false;
    }
    return true;
}

bool dpmi_simulate_real_mode_interrupt(uint8_t interrupt_number, uint16_t stack_words, RealModeCall& call) {
    if (fails(MachineCall::SIMULATE_INTERRUPT)) return false;
    (void)stack_words;  // the BIOS takes no arguments on the stack
    // Recorded before the BIOS runs, because video_bios overwrites the registers; the list
    // therefore shows what was asked, not the answer. Other interrupts do nothing and still report
    // success.
    if (interrupt_number == VIDEO_INTERRUPT) machine().bios_calls.push_back(call);
    if (interrupt_number == VIDEO_INTERRUPT) video_bios(call);
    return true;
}

bool dpmi_map_physical_address(uint32_t physical, uint32_t size, uintptr_t& linear) {
    Machine& m = machine();
    if (fails(MachineCall::MAP_PHYSICAL) || size == 0 || physical < DOS_MEMORY_SIZE) return false;
    // Only display memory is behind physical addresses here.
    const uint64_t base = m.config.adapter.phys_base_ptr;
    // The sum is made in 64 bits, so a range that runs past 4 GiB is refused and does not wrap
    // round to a small address.
    if (physical < base || uint64_t{physical} + size > base + m.video_memory.size) return false;
    linear = reinterpret_cast<uintptr_t>(m.video_memory.hand_out() + (physical - base));
    // Keyed by address, so mapping the same place twice leaves one entry with the newer size, and
    // one free removes it. While any entry is held, a clearing mode set keeps the memory marked as
    // written.
    m.mappings[linear] = size;
    return true;
}

bool dpmi_free_physical_mapping(uintptr_t linear) {
    Machine& m = machine();
    if (fails(MachineCall::FREE_MAPPING)) return false;
    if (m.mappings.erase(linear) == 0) {
        misuse("0801h: no mapping at that address");
        return false;
    }
    return true;
}

bool dpmi_get_segment_base(uint16_t selector, uintptr_t& linear) {
    Machine& m = machine();
    if (fails(MachineCall::GET_SEGMENT_BASE)) return false;
    uint16_t segment = 0;
    // The PSP is not in the block map because the program did not allocate it, so its selector is
    // matched apart. The result is a host address the program can dereference, not a DOS linear
    // one.
    if (selector == PSP_SELECTOR) {
        segment = PSP_SEGMENT;
    } else if (auto it = m.blocks.find(selector); it != m.blocks.end()) {
        segment = it->second.segment;
    } else {
        return false;
    }
    linear = reinterpret_cast<uintptr_t>(dos_pointer(real_mode_address(segment, 0)));
    return true;
}

uint16_t dos_psp_selector() {
    // Called for its side effect: a program may ask for the PSP first, and it must be filled in by
    // then.
    machine();
    return PSP_SELECTOR;
}

uint8_t port_in(uint16_t port) {
    machine();
    // Comes before the read, so a key the hook posts is already in the queue when this same call
    // looks. It also keeps the host served while the program does nothing but poll a port.
    pump_host();
    if (port == VGA_STATUS_PORT) return read_status();
    if (port == KEYBOARD_DATA_PORT) return read_keyboard();
    return FLOATING_BUS;
}

void* dos_malloc(std::size_t size) {
    Machine& m = machine();
    {
        std::lock_guard<std::mutex> lock(m.heap_mutex);
        // Logged before the fault check, so requests that fail are in the list too.
        m.heap_requests.push_back(size);
    }
    if (fails(MachineCall::HEAP_ALLOCATE)) return nullptr;
    // Size 0 still gets a real block, so null always means failure; the heap map records the 0
    // that was asked for.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(m.heap_mutex);
    m.heap[block] = size;
    return block;
}

void dos_free(void* block) {
    if (block == nullptr) return;
    Machine& m = machine();
    {
        std::lock_guard<std::mutex> lock(m.heap_mutex);
        // Forgotten before the memory is released: in the other order, another thread could be
        // given the same address and record it, and this erase would drop the new entry. A pointer
        // not in the map is reported and never reaches std::free.
        if (m.heap.erase(block) == 0) {
            misuse("free: a block dos_malloc did not give");
            return;
        }
    }
    std::free(block);
}

// Lasts until the next machine_reset, which brings the setting of its own configuration.
void machine_set_throttle(bool throttle) { machine().config.throttle = throttle; }

void display_frame_done() {
    Machine& m = machine();
    pump_host();
    int64_t refresh = clock_now() / REFRESH_PERIOD;
    // Lets at most one frame out per refresh. If the last was shown in refresh 5 and the time is
    // 4100, still refresh 5, it waits for refresh 6 at 4800. A slow frame finishing in refresh 8
    // goes out at once, and the ones between are skipped.
    if (m.config.throttle && refresh <= m.last_shown_refresh) {
        refresh = m.last_shown_refresh + 1;
        clock_wait_until(refresh * REFRESH_PERIOD);
    }
    m.last_shown_refresh = refresh;
    const HostHooks& h = m.config.host;
    // The show hook depends on this setting too: without it no picture is converted, the hook is
    // not called, and machine_shown_picture keeps its former contents.
    if (m.config.keep_shown_picture) {
        machine_visible_picture(m.shown);
        if (h.show) h.show(m.shown, h.user);
    }
    ++m.frames_done;
}

}  // namespace tesmarak
