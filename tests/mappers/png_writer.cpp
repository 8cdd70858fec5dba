#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace tesmarak::testing {
namespace {

bool write_rgb(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height, int channels) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * width * channels));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

bool write_png(const std::string& path, const Frame16& frame) {
    std::vector<uint8_t> rgb(SCREEN_PIXELS * 3);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const uint16_t p = frame.pixels[i];
        const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        rgb[3 * i + 0] = static_cast<uint8_t>(r << 3 | r >> 2);
        rgb[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        rgb[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
    return write_rgb(path, rgb, SCREEN_WIDTH, SCREEN_HEIGHT, 3);
}

bool write_gray_png(const std::string& path, const uint8_t* pixels, int width, int height) {
    return write_rgb(path, std::vector<uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height), width,
                     height, 1);
}

bool write_png(const std::string& path, const RgbTexture& texture) {
    return write_rgb(path, std::vector<uint8_t>(texture.bytes, texture.bytes + sizeof texture.bytes), 256, 256, 3);
}

std::string looks_folder() {
    const std::filesystem::path folder = std::filesystem::path(TESMARAK_BINARY_DIR) / "looks";
    std::filesystem::create_directories(folder);
    return folder.string();
}

}  // namespace tesmarak::testing
