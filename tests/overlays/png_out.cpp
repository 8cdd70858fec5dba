#include "png_out.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace tesmarak::test {

namespace {

bool write_rgb(const std::string& path, const std::vector<uint8_t>& rgb) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * SCREEN_WIDTH * 3));
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

std::string looks_path(const std::string& file_name) {
    const std::filesystem::path dir = std::filesystem::path(TESMARAK_BINARY_DIR) / "looks" / "overlays";
    std::filesystem::create_directories(dir);
    return (dir / file_name).string();
}

// RGB565 fields widened to 8 bits by repeating their top bits.
bool write_png(const std::string& path, const Frame16& frame) {
    std::vector<uint8_t> rgb(SCREEN_PIXELS * 3);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const unsigned p = frame.pixels[i];
        const unsigned r = p >> 11, g = (p >> 5) & 63u, b = p & 31u;
        rgb[i * 3 + 0] = static_cast<uint8_t>(r << 3 | r >> 2);
        rgb[i * 3 + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        rgb[i * 3 + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
    return write_rgb(path, rgb);
}

bool write_png(const std::string& path, const Overlay8& overlay, const Palette& palette) {
    std::vector<uint8_t> rgb(SCREEN_PIXELS * 3);
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const uint8_t v = overlay.pixels[i];
        const Rgb c = v ? palette.entries[v] : Rgb{0, 0, 0};
        rgb[i * 3 + 0] = c.r;
        rgb[i * 3 + 1] = c.g;
        rgb[i * 3 + 2] = c.b;
    }
    return write_rgb(path, rgb);
}

}  // namespace tesmarak::test
