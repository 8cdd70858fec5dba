// What the object scene's benchmarks share: a texture of pseudo-random 24-bit texels and the
// camera of the scene's frame n, its orbit angles summed as the scene sums them.
#pragma once

#include <cstdint>

#include "object3d/object3d.h"

namespace tesmarak::bench {

inline void fill_pseudo_random_texels(Texture32& texture) {
    uint32_t seed = 12345;
    for (uint32_t& t : texture.texels) {
        seed = seed * 1103515245u + 12345u;
        t = seed >> 8 & 0xFFFFFFu;
    }
}

inline void orbit_to_frame(Camera& view, int frames) {
    float ox = 0, oy = 0, oz = 0;
    for (int n = 0; n < frames; ++n) {
        update_camera(view, ox, oy, oz);
        ox += 0.0348888f;
        oy += 0.0174444f;
        oz += 0.0523332f;
    }
}

}  // namespace tesmarak::bench
