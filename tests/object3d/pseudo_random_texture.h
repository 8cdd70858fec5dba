// A 256 x 256 texture of pseudo-random 32-bit texels, every byte in use, for comparing two
// routes through the same texels.
#pragma once

#include <cstdint>

#include "object3d/object3d.h"

namespace tesmarak::testing {

inline void fill_pseudo_random(Texture32& texture, uint32_t seed) {
    for (uint32_t& t : texture.texels) {
        seed = seed * 1103515245u + 12345u;
        t = seed;
    }
}

}  // namespace tesmarak::testing
