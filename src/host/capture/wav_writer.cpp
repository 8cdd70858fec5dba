#include "host/capture/wav_writer.h"

namespace tesmarak {
namespace {

struct Cursor {
    std::array<uint8_t, WAV_HEADER_SIZE>& out;
    std::size_t at = 0;
    void tag(const char (&t)[5]) {
        for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(t[i]);
    }
    void u16(uint32_t v) {
        out[at++] = static_cast<uint8_t>(v);
        out[at++] = static_cast<uint8_t>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFFu);
        u16(v >> 16);
    }
};

}  // namespace

std::array<uint8_t, WAV_HEADER_SIZE> wav_header(uint32_t frames, uint32_t rate, uint16_t channels) {
    constexpr uint32_t BYTES_PER_SAMPLE = 2;
    const uint32_t block = channels * BYTES_PER_SAMPLE;
    const uint32_t data = frames * block;  // wraps beyond 4 GiB, where WAV ends anyway
    std::array<uint8_t, WAV_HEADER_SIZE> header{};
    Cursor c{header};
    c.tag("RIFF");
    c.u32(36 + data);  // the rest of the file after this field
    c.tag("WAVE");
    c.tag("fmt ");
    c.u32(16);  // size of the PCM format chunk
    c.u16(1);   // PCM
    c.u16(channels);
    c.u32(rate);
    c.u32(rate * block);  // bytes a second
    c.u16(block);
    c.u16(BYTES_PER_SAMPLE * 8);
    c.tag("data");
    c.u32(data);
    return header;
}

}  // namespace tesmarak
