#include "host/capture/raw_stream.h"

#include <bit>
#include <cstring>
#include <string>

namespace tesmarak {
namespace {

constexpr int VIDEO_TRACK = 1;
constexpr int AUDIO_TRACK = 2;

void put_id(uint32_t id, std::vector<uint8_t>& out) {
    const int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// An element size as an 8-byte variable-length integer, which holds any size.
void put_size(uint64_t size, std::vector<uint8_t>& out) {
    out.push_back(0x01);
    for (int i = 6; i >= 0; --i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
}

void put_bytes(uint32_t id, const void* bytes, std::size_t size, std::vector<uint8_t>& out) {
    put_id(id, out);
    put_size(size, out);
    const auto* b = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), b, b + size);
}

void put_uint(uint32_t id, uint64_t value, std::vector<uint8_t>& out) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
    put_bytes(id, bytes, 8, out);
}

void put_string(uint32_t id, const std::string& text, std::vector<uint8_t>& out) {
    put_bytes(id, text.data(), text.size(), out);
}

void put_double(uint32_t id, double value, std::vector<uint8_t>& out) {
    put_uint(id, std::bit_cast<uint64_t>(value), out);
}

// A master element: its children built first, then written with their size.
void put_master(uint32_t id, const std::vector<uint8_t>& children, std::vector<uint8_t>& out) {
    put_bytes(id, children.data(), children.size(), out);
}

}  // namespace

void raw_stream_header(const RawStreamFormat& f, std::vector<uint8_t>& out) {
    std::vector<uint8_t> header;
    put_uint(0x4286, 1, header);  // version
    put_uint(0x42F7, 1, header);  // read version
    put_uint(0x42F2, 4, header);  // longest ID
    put_uint(0x42F3, 8, header);  // longest size
    put_string(0x4282, "matroska", header);
    put_uint(0x4287, 4, header);
    put_uint(0x4285, 2, header);
    put_master(0x1A45DFA3, header, out);

    // The segment's size is not known while it streams: all ones.
    put_id(0x18538067, out);
    out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    std::vector<uint8_t> info;
    put_uint(0x2AD7B1, 1000000, info);  // timestamps in milliseconds
    put_string(0x4D80, "tesmarak", info);
    put_string(0x5741, "tesmarak", info);
    put_master(0x1549A966, info, out);

    std::vector<uint8_t> video, video_track, audio, audio_track, tracks;
    put_uint(0xB0, static_cast<uint64_t>(f.width), video);
    put_uint(0xBA, static_cast<uint64_t>(f.height), video);
    uint8_t tag[4];
    std::memcpy(tag, &f.pixel_tag, 4);
    put_bytes(0x2EB524, tag, 4, video);
    put_uint(0xD7, VIDEO_TRACK, video_track);
    put_uint(0x73C5, VIDEO_TRACK, video_track);
    put_uint(0x83, 1, video_track);  // video
    put_uint(0x9C, 0, video_track);  // no lacing
    put_string(0x86, "V_UNCOMPRESSED", video_track);
    put_uint(0x23E383, static_cast<uint64_t>(1000000000 / f.frame_rate), video_track);
    put_master(0xE0, video, video_track);
    put_master(0xAE, video_track, tracks);

    put_double(0xB5, f.sample_rate, audio);
    put_uint(0x9F, static_cast<uint64_t>(f.channels), audio);
    put_uint(0x6264, 16, audio);
    put_uint(0xD7, AUDIO_TRACK, audio_track);
    put_uint(0x73C5, AUDIO_TRACK, audio_track);
    put_uint(0x83, 2, audio_track);  // audio
    put_uint(0x9C, 0, audio_track);
    put_string(0x86, "A_PCM/INT/LIT", audio_track);
    put_master(0xE1, audio, audio_track);
    put_master(0xAE, audio_track, tracks);
    put_master(0x1654AE6B, tracks, out);
}

void raw_stream_block_start(bool audio, int64_t milliseconds, std::size_t size, std::vector<uint8_t>& out) {
    // A cluster of its own at the block's time, so the block's own offset is 0.
    constexpr std::size_t TIMESTAMP = 1 + 8 + 8, BLOCK_HEADER = 1 + 8 + 4;
    put_id(0x1F43B675, out);
    put_size(TIMESTAMP + BLOCK_HEADER + size, out);
    put_uint(0xE7, static_cast<uint64_t>(milliseconds), out);
    put_id(0xA3, out);  // a simple block
    put_size(4 + size, out);
    out.push_back(static_cast<uint8_t>(0x80 | (audio ? AUDIO_TRACK : VIDEO_TRACK)));
    out.insert(out.end(), {0x00, 0x00, 0x80});  // offset 0 from the cluster, a key frame
}

}  // namespace tesmarak
