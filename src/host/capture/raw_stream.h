// The raw pictures and samples of a video capture as one Matroska stream for the encoder's
// standard input: an uncompressed video track and a 16-bit PCM track, each block in a cluster of
// its own. One input means the encoder reads one pipe in the order it was written, with nothing
// to interleave and no reader thread per input that could wait for data that never comes.
#pragma once

#include <cstdint>
#include <vector>

namespace tesmarak {

struct RawStreamFormat {
    int width = 0;
    int height = 0;
    uint32_t pixel_tag = 0;  // the picture's layout as a four-character code (RAW_GBR_PLANES...)
    int sample_rate = 0;
    int channels = 0;
    int frame_rate = 0;  // pictures per second
};

// 8-bit planar green, blue, red; 8-bit planar Y, Cb, Cr with chroma at half width and height.
inline constexpr uint32_t RAW_GBR_PLANES = 'G' | '3' << 8 | 0 << 16 | 8u << 24;
inline constexpr uint32_t RAW_I420 = 'I' | '4' << 8 | '2' << 16 | static_cast<uint32_t>('0') << 24;

// Appends the stream's header (the file header, an open-ended segment, its tracks).
void raw_stream_header(const RawStreamFormat& format, std::vector<uint8_t>& out);
// Appends the start of a block of `size` bytes at `milliseconds` for the video or the audio
// track; the block's bytes follow it in the stream.
void raw_stream_block_start(bool audio, int64_t milliseconds, std::size_t size, std::vector<uint8_t>& out);

}  // namespace tesmarak
