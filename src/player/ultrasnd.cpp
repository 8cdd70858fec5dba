// The sound card's settings: the ULTRASND value and the base ports the card can be jumpered to.
#include "player/ultrasnd.h"

#include <cstring>

#include "pc/pc.h"

namespace tesmarak {
namespace {

constexpr uint32_t GUS_FIRST_PORT = 0x210;
constexpr uint32_t GUS_LAST_PORT = 0x260;
constexpr uint32_t GUS_PORT_STEP = 0x10;
constexpr std::size_t PSP_ENVIRONMENT_SEGMENT = 0x2C;  // word in the program segment prefix
constexpr std::size_t PSP_SIZE = 0x100;
constexpr std::size_t ENVIRONMENT_MAX = 32768;  // DOS keeps an environment below 32 KiB
constexpr char ULTRASND_PREFIX[] = "ULTRASND=";

// Accepts hexadecimal digits whatever the field's base; read_field then rejects a digit not below
// its base, so an A in a decimal field fails there.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a field of 1 to max_digits digits in the given base up to the next comma or the end.
bool read_field(std::string_view& rest, int base, std::size_t max_digits, uint32_t& value) {
    const std::size_t comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    // The digit limit also keeps value from overflowing: three hexadecimal digits reach at most
    // FFFh.
    if (field.empty() || field.size() > max_digits) return false;
    value = 0;
    for (char c : field) {
        const int d = hex_digit(c);
        if (d < 0 || d >= base) return false;
        // For "220" in base 16 the value goes 2h, 22h, 220h.
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    // The rest moves past the comma only once the whole field has been read; after the last field
    // it is empty.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    return true;
}

}  // namespace

bool gus_port_valid(uint32_t port) {
    return port >= GUS_FIRST_PORT && port <= GUS_LAST_PORT && port % GUS_PORT_STEP == 0;
}

bool parse_ultrasnd(std::string_view value, UltrasndSetting& setting) {
    std::string_view rest = value;
    uint32_t port = 0, dma1 = 0, dma2 = 0, irq1 = 0, irq2 = 0;
    // Each field must be followed by a comma except the last.
    const auto field = [&rest](int base, std::size_t digits, uint32_t& v, bool last) {
        const bool more = rest.find(',') != std::string_view::npos;
        // Fails a field that should be followed by another but has no comma, and a last field that
        // still has one: "220,1,1,11,5," stops here at the final 5.
        if (more == last) return false;
        return read_field(rest, base, digits, v);
    };
    if (!field(16, 3, port, false) || !field(10, 1, dma1, false) || !field(10, 1, dma2, false) ||
        !field(10, 2, irq1, false) || !field(10, 2, irq2, true))
        return false;
    if (!gus_port_valid(port)) return false;
    if (dma1 < 1 || dma1 > 7 || dma2 < 1 || dma2 > 7) return false;
    if (irq1 < 2 || irq1 > 15 || irq2 < 2 || irq2 > 15) return false;
    // Written only after every check has passed, so a rejected value leaves the caller's setting
    // as it was.
    setting.port = static_cast<uint16_t>(port);
    setting.playback_dma = static_cast<uint8_t>(dma1);
    setting.record_dma = static_cast<uint8_t>(dma2);
    setting.gf1_irq = static_cast<uint8_t>(irq1);
    setting.midi_irq = static_cast<uint8_t>(irq2);
    return true;
}

bool environment_ultrasnd(uint16_t psp_selector, std::string_view& value) {
    uintptr_t psp = 0;
    if (!dpmi_get_segment_base(psp_selector, psp)) return false;
    const uint8_t* memory = dos_memory();
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory);
    // The order matters: with psp below base the unsigned subtraction would wrap. The limit keeps
    // all 256 bytes of the prefix inside DOS memory.
    if (psp < base || psp - base > DOS_MEMORY_SIZE - PSP_SIZE) return false;
    const uint8_t* psp_bytes = memory + (psp - base);
    const uint16_t segment = static_cast<uint16_t>(psp_bytes[PSP_ENVIRONMENT_SEGMENT] |
                                                   psp_bytes[PSP_ENVIRONMENT_SEGMENT + 1] << 8);
    std::size_t at = real_mode_address(segment, 0);
    // A segment that starts at or past the end of DOS memory gives at >= end, so the loop reads
    // nothing and the search fails.
    const std::size_t end = std::min<std::size_t>(at + ENVIRONMENT_MAX, DOS_MEMORY_SIZE);
    // NUL-terminated NAME=value strings; an empty string ends the list.
    while (at < end && memory[at] != 0) {
        const char* s = reinterpret_cast<const char*>(memory + at);
        // Bounded by end: without a NUL before it, length is end - at, which the next line
        // catches.
        const std::size_t length = strnlen(s, end - at);
        if (at + length == end) return false;  // runs off the environment
        const std::string_view entry(s, length);
        // The prefix includes the equals sign, so a longer name that merely starts alike does not
        // match; sizeof counts the NUL, hence the - 1.
        if (entry.substr(0, sizeof ULTRASND_PREFIX - 1) == ULTRASND_PREFIX) {
            value = entry.substr(sizeof ULTRASND_PREFIX - 1);
            return true;
        }
        at += length + 1;
    }
    return false;
}

bool card_setting_usable(uint32_t port_request) {
    // With the flag removed, any other high bit still set puts the port out of range and fails it.
    if (port_request & MUSIC_PORT_EXPLICIT) return gus_port_valid(port_request & ~MUSIC_PORT_EXPLICIT);
    std::string_view value;
    if (!environment_ultrasnd(static_cast<uint16_t>(port_request), value)) return false;
    UltrasndSetting setting;
    return parse_ultrasnd(value, setting);
}

}  // namespace tesmarak
