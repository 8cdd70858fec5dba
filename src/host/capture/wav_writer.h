// The 44-byte header of a PCM WAV file: signed 16-bit little-endian samples.
#pragma once

#include <array>
#include <cstdint>

namespace tesmarak {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;

// RIFF/WAVE with one "fmt " chunk (PCM) and a "data" chunk of `frames` frames of `channels`
// 16-bit samples at `rate` frames a second.
std::array<uint8_t, WAV_HEADER_SIZE> wav_header(uint32_t frames, uint32_t rate, uint16_t channels);

}  // namespace tesmarak
