// RGB565 pictures as 8-bit RGB PNG images, encoded in memory; the file is a thin layer on top, so
// the same picture always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace tesmarak {

// Each 5- or 6-bit field widened to 8 bits by repeating its top bits (31 -> 255, 16 -> 132), so
// the image's 8-bit values narrowed again (>> 3, >> 2) give the pixels back. `scale` repeats each
// pixel scale x scale times (nearest neighbour). Fast deflate: captures write thousands of these.
// False only when libpng fails.
bool encode_png(const uint16_t* pixels, int width, int height, int scale, std::vector<uint8_t>& out);

// Writes `bytes` to `path` (created or replaced). False, with the reason in `error`, on failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// Creates `path` as a new file, never following a link (O_EXCL | O_NOFOLLOW): -1 with the reason
// in `error` when anything, a dangling link too, already has the name or it cannot be created.
int create_new_file(const std::string& path, std::string& error);

// Writes `bytes` into a new file `path` (create_new_file). A write that fails (a full disk, a
// file-size limit) removes the part written. False, with the reason in `error`, on failure.
bool write_new_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

bool write_new_png(const std::string& path, const Frame16& picture, int scale, std::string& error);

// Reads a PNG file as 8-bit RGB, three bytes a pixel, rows top to bottom. False, with the reason
// in `error`, when it cannot be read.
bool read_png_rgb(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height, std::string& error);

}  // namespace tesmarak
