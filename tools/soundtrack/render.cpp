// soundtrack_render XM [WAV] [--solo CH,CH,...]: plays one pass of an XM module as the player
// mixes it and prints the peak and the level of each order position; writes the audio as a WAV
// file when asked; --solo mutes every channel but the ones listed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "soundtrack.h"

namespace {

void put32(std::ofstream& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    out.write(b, 4);
}
void put16(std::ofstream& out, uint32_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

bool write_wav(const char* path, const std::vector<int16_t>& pcm) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 2);
    put32(out, tesmarak::soundtrack::RENDER_RATE);
    put32(out, tesmarak::soundtrack::RENDER_RATE * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, data_bytes);
    for (int16_t s : pcm) put16(out, static_cast<uint16_t>(s));
    return static_cast<bool>(out);
}

double dbfs(double v) { return v > 0 ? 20.0 * std::log10(v / 32768.0) : -999.0; }

}  // namespace

int main(int argc, char** argv) {
    uint32_t muted = 0;
    if (argc >= 3 && std::string(argv[argc - 2]) == "--solo") {
        muted = ~0u;
        for (const char* p = argv[argc - 1]; *p;) {
            char* end = nullptr;
            muted &= ~(1u << (std::strtoul(p, &end, 10) & 31u));
            p = *end ? end + 1 : end;
        }
        argc -= 2;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s XM [WAV] [--solo CH,CH,...]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> xm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tesmarak::soundtrack::Rendering r;
    if (!tesmarak::soundtrack::render_xm(xm, r, muted)) {
        std::fprintf(stderr, "libxmp cannot load %s\n", argv[1]);
        return 1;
    }
    struct Level { double sum = 0; double peak = 0; std::size_t n = 0; double start = 0; };
    std::map<int, Level> levels;
    std::size_t at = 0;
    for (const auto& t : r.ticks) {
        Level& l = levels[t.position];
        if (l.n == 0) l.start = static_cast<double>(at / 2) / tesmarak::soundtrack::RENDER_RATE;
        for (int i = 0; i < 2 * t.frames; ++i, ++at) {
            const double v = r.pcm[at];
            l.sum += v * v;
            l.peak = std::max(l.peak, std::fabs(v));
            ++l.n;
        }
    }
    double peak = 0;
    for (const auto& [pos, l] : levels) {
        std::printf("pos %2d  %6.2f s  rms %6.1f dBFS  peak %6.1f dBFS\n", pos, l.start, dbfs(std::sqrt(l.sum / static_cast<double>(l.n))),
                    dbfs(l.peak));
        peak = std::max(peak, l.peak);
    }
    std::printf("length %.2f s, peak %.0f (%.2f dBFS)\n",
                static_cast<double>(r.pcm.size() / 2) / tesmarak::soundtrack::RENDER_RATE, peak, dbfs(peak));
    if (argc == 3 && !write_wav(argv[2], r.pcm)) return 1;
    return 0;
}
