/*
 * Turns test pictures into PNG files with 8 bits per channel through libpng. The color writers
 * first build a packed RGB buffer and pass it through write_rgb_png, which checks its size; the
 * gray writer hands its bytes straight on. Both paths end in write_png_rows, which returns false
 * when the file can't be opened, written or closed.
 */
#include "support/picture_png.h"

#include <png.h>

#include <cstdio>
#include <iterator>

namespace tesmarak::testing {
namespace {

// channels: 3 for red, green, blue; 1 for gray.
bool write_png_rows(const std::string& path, const uint8_t* pixels, int width, int height, int channels) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports an error by a longjmp back to this setjmp, which then yields nonzero: the
    // block is skipped, ok stays false and the cleanup below still runs.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            // Rows are packed without padding: at 320 pixels and 3 channels, row 2 starts at byte
            // 1,920.
            png_write_row(png, pixels + static_cast<std::size_t>(y) * width * channels);
        }
        png_write_end(png, nullptr);
        // Set only after the last write, so a longjmp finds ok unchanged since setjmp.
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first so that the file is closed on failure too; it also flushes, so a full
    // disk may show only here.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool write_rgb_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    if (rgb.size() != static_cast<std::size_t>(width) * height * 3) return false;
    return write_png_rows(path, rgb.data(), width, height, 3);
}

bool write_gray_png(const std::string& path, const uint8_t* pixels, int width, int height) {
    return write_png_rows(path, pixels, width, height, 1);
}

bool write_rgb565_png(const std::string& path, const uint16_t* pixels, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const unsigned p = pixels[i];
        const unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        // Repeating the top bits makes full scale reach 255: red 31 gives 248 | 7 = 255, red 16
        // gives 128 | 4 = 132, and green 63 gives 252 | 3 = 255.
        rgb[3 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
        rgb[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        rgb[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
    return write_rgb_png(path, rgb, width, height);
}

bool write_png(const std::string& path, const Frame16& frame) {
    return write_rgb565_png(path, frame.pixels, SCREEN_WIDTH, SCREEN_HEIGHT);
}

bool write_png(const std::string& path, const RgbTexture& texture) {
    return write_rgb_png(path, std::vector<uint8_t>(std::begin(texture.bytes), std::end(texture.bytes)), 256, 256);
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
    return write_rgb_png(path, rgb, SCREEN_WIDTH, SCREEN_HEIGHT);
}

}  // namespace tesmarak::testing
