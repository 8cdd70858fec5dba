// An MXM module as an XM module (version 0x0104), for libxmp and trackers.
#pragma once

#include <cstdint>
#include <vector>

#include "music/module_description.h"

namespace tesmarak {

// The sync commands, and every effect number without a function, are left out. Where XM
// cannot hold a field exactly the nearest value is written (module_xm.cpp lists each case).
// mxm_to_xm gives an empty vector when the image lacks the magic.
std::vector<uint8_t> mxm_to_xm(const uint8_t* image);
std::vector<uint8_t> description_to_xm(const ModuleDescription& description);

}  // namespace tesmarak
