// Writes frames and overlays as PNG files under the build folder, for looking at them.
#pragma once

#include <string>

#include "common/types.h"

namespace tesmarak::test {

// The folder the pictures go to (created on first use): <build>/looks/overlays.
std::string looks_path(const std::string& file_name);

bool write_png(const std::string& path, const Frame16& frame);
// An overlay through a palette; index 0 shows as black.
bool write_png(const std::string& path, const Overlay8& overlay, const Palette& palette);

}  // namespace tesmarak::test
