// Reads a directory capture back and hashes it as the whole-capture test hashes the demo in
// memory: each frame's refresh and RGB565 pixels from frame 1 on, and the WAV's samples. Prints
//   frames N, video HASH, audio HASH
// and exits 0 when both hashes are the whole demo's, 1 when not, 2 when the capture is unreadable.
// For captures made by another build of the program (an installed package, the Windows build).
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_hashes.h"

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;

// A figure of tests/capture/whole_run_hashes.txt, the whole-capture test's expected values.
std::string expected_figure(const std::string& wanted) {
    std::ifstream in(TESMARAK_SOURCE_DIR "/tests/capture/whole_run_hashes.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        if (name == wanted) return value;
    }
    return "";
}

// A frame's pixels narrowed back to RGB565; false when the file is missing or not a 320 x 240 PNG.
bool read_frame(const std::string& path, std::vector<uint16_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    const bool ok = image.width == WIDTH && image.height == HEIGHT &&
                    png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
    png_image_free(&image);
    if (!ok) return false;
    pixels.resize(WIDTH * HEIGHT);
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        const uint8_t* c = &rgb[p * 3];
        pixels[p] = static_cast<uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
    }
    return true;
}

std::string frame_name(const std::string& dir, int64_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(n));
    return dir + name;
}

// The samples of a 16-bit PCM WAV's data chunk; false when there is none.
bool wav_samples(const std::string& path, std::string& samples) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(bytes[at + 4 + i]);
        if (bytes.compare(at, 4, "data") == 0) {
            if (at + 8 + size > bytes.size()) return false;
            samples = bytes.substr(at + 8, size);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: capture_hashes DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    tesmarak::testing::Fnv64 video, audio;
    std::vector<uint16_t> pixels;
    if (!read_frame(frame_name(dir, 0), pixels)) {
        std::fprintf(stderr, "capture_hashes: no readable %s\n", frame_name(dir, 0).c_str());
        return 2;
    }
    int64_t refresh = 1;
    for (; read_frame(frame_name(dir, refresh), pixels); ++refresh) {
        video.add(&refresh, sizeof refresh);
        video.add(pixels.data(), pixels.size() * sizeof pixels[0]);
    }
    std::string samples;
    if (!wav_samples(dir + "/audio.wav", samples)) {
        std::fprintf(stderr, "capture_hashes: no readable %s/audio.wav\n", dir.c_str());
        return 2;
    }
    audio.add(samples.data(), samples.size());
    char video_hex[17], audio_hex[17];
    std::snprintf(video_hex, sizeof video_hex, "%016llx", static_cast<unsigned long long>(video.value));
    std::snprintf(audio_hex, sizeof audio_hex, "%016llx", static_cast<unsigned long long>(audio.value));
    std::printf("frames %lld, video %s, audio %s\n", static_cast<long long>(refresh - 1), video_hex, audio_hex);
    return expected_figure("video") == video_hex && expected_figure("audio") == audio_hex ? 0 : 1;
}
