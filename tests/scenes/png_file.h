// Writes RGB565 pictures as 8-bit RGB PNG files, for looking at frames.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tesmarak::testing {

// Each 5- or 6-bit field widened to 8 bits by repeating its top bits.
inline bool write_rgb565_png(const char* path, const uint16_t* pixels, int width, int height) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // also ends in this cleanup and returns false.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Three bytes per pixel without padding; one buffer serves every row because png_write_row
    // takes the data before returning.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            const unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            // For example, 0xFC00 splits into 31, 32, 0 and becomes 255, 130, 0; full fields reach
            // 255 and zero stays 0.
            row[3 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
            row[3 * x + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            row[3 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered output, so a write error such as a full disk may show only here and
    // must count as failure.
    return std::fclose(file) == 0;
}

}  // namespace tesmarak::testing
