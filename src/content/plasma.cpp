// Midpoint-subdivision plasma: corner values averaged into square centres and edge midpoints, each
// with a random displacement whose amplitude halves at every level.
#include <algorithm>

#include "common/exact.h"
#include "content/content.h"

namespace tesmarak {
namespace {

constexpr uint32_t PLASMA_MULTIPLIER = 22695477;  // linear congruential step: state * M + 1 mod 2^32

struct PlasmaRandom {
    uint32_t state;

    // The high 16 bits of the next state, read as a signed 16-bit number.
    int32_t next() {
        state = state * PLASMA_MULTIPLIER + 1u;
        return static_cast<int16_t>(static_cast<uint16_t>(state >> 16));
    }
    // floor(s * multiplier / 65536): the signed product shifted right by 16.
    int32_t term(int64_t multiplier) { return static_cast<int32_t>(sar64(next() * multiplier, 16)); }
};

inline uint8_t& at(PlasmaMap& map, int x, int y) { return map.values[(y & 255) * 256 + (x & 255)]; }

// floor((n1 + n2 + n3 + n4 + 2 + term) / 4) clamped to 0..255.
inline uint8_t average4(int32_t sum, int32_t term) {
    const int32_t value = sar(sum + 2 + term, 2);
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

void generate_plasma(PlasmaMap& map, uint32_t amplitude, uint32_t seed) {
    PlasmaRandom random{seed};
    int64_t amp = amplitude & 0xFFFFu;
    at(map, 0, 0) = static_cast<uint8_t>(random.next() & 0xFF);

    for (int step = 256; step >= 2; step >>= 1) {
        const int half = step / 2;
        // Square centres.
        for (int y = 0; y < 256; y += step)
            for (int x = 0; x < 256; x += step) {
                const int32_t sum =
                    at(map, x, y) + at(map, x + step, y) + at(map, x, y + step) + at(map, x + step, y + step);
                at(map, x + half, y + half) = average4(sum, random.term(3 * amp));
            }
        // Midpoints of the left edges.
        for (int y = 0; y < 256; y += step)
            for (int x = 0; x < 256; x += step) {
                const int32_t sum = at(map, x, y) + at(map, x - half, y + half) + at(map, x + half, y + half) +
                                    at(map, x, y + step);
                at(map, x, y + half) = average4(sum, random.term(amp));
            }
        // Midpoints of the top edges.
        for (int y = 0; y < 256; y += step)
            for (int x = 0; x < 256; x += step) {
                const int32_t sum = at(map, x, y) + at(map, x + half, y - half) + at(map, x + step, y) +
                                    at(map, x + half, y + half);
                at(map, x + half, y) = average4(sum, random.term(amp));
            }
        amp >>= 1;
    }
}

}  // namespace tesmarak
