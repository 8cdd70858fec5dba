// Laying a module description out as an MXM image.
#pragma once

#include <cstdint>
#include <vector>

#include "music/module_description.h"

namespace tesmarak {

// Lays out a valid image: header, patterns, instruments, then the sample block (zero-padded to
// a multiple of 16 bytes, delta-coded when asked); the image length is a multiple of 4.
// Returns an empty vector when the description breaks the format's limits (counts, channel
// numbers, two entries of one channel in a row, loop bounds outside the sample, ...).
std::vector<uint8_t> write_module_image(const ModuleDescription& description);

}  // namespace tesmarak
