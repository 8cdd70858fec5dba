/*
 * Turns RGB565 pictures into PNG bytes in memory, puts byte buffers on disk, and reads PNG files
 * back as RGB. Encoding finishes before a file is created, so an encoding failure leaves nothing
 * on disk. New files go through create_new_file, whose descriptor write_new_file fills and closes;
 * write_file goes through stdio and replaces what is there. Failures come back as false or -1, and
 * the functions that touch files put the reason in a string.
 */
#include "host/png_writer.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/os.h"

namespace tesmarak {
namespace {

// libpng calls this with each piece of output; the I/O pointer is the caller's vector, registered
// by png_set_write_fn.
void append(png_structp png, png_bytep data, png_size_t length) {
    auto& out = *static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out.insert(out.end(), data, data + length);
}

// A null flush callback would make libpng install its default, which treats the I/O pointer as a
// FILE*.
void no_flush(png_structp) {}

// libpng's own handlers print to stderr; the caller reports the failure in its own words.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

}  // namespace

bool encode_png(const uint16_t* pixels, int width, int height, int scale, std::vector<uint8_t>& out) {
    out.clear();
    if (width <= 0 || height <= 0 || scale < 1) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const std::size_t out_width = static_cast<std::size_t>(width) * static_cast<std::size_t>(scale);
    std::vector<uint8_t> row(out_width * 3);  // before setjmp: a longjmp must not skip its destructor
    // setjmp returns 0 at first; a later libpng error jumps back here with 1, so one branch cleans
    // up after both creation and encoding failures. The null tests come first because png_jmpbuf
    // needs a valid png.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    // Measured on every tenth frame of the demo (one core): level 1 with the Sub filter 3.4 ms and
    // 49.3 KB a frame; level 2 without a filter 3.4 ms and 44.6 KB; level 3 5.8 ms, 42.2 KB;
    // level 4 6.5 ms, 37.7 KB; level 6 18 ms, 35.3 KB. The demo's frames compress better
    // unfiltered at these levels, and trying all five filters only costs time.
    png_set_compression_level(png, 2);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(out_width), static_cast<png_uint_32>(height * scale), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint16_t* line = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        uint8_t* at = row.data();
        for (int x = 0; x < width; ++x) {
            const unsigned p = line[x];
            // For example, 0x8410 splits into r = 16, g = 32, b = 16, which widen to 132, 130,
            // 132.
            const unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            for (int k = 0; k < scale; ++k) {
                *at++ = static_cast<uint8_t>(r << 3 | r >> 2);
                *at++ = static_cast<uint8_t>(g << 2 | g >> 4);
                *at++ = static_cast<uint8_t>(b << 3 | b >> 2);
            }
        }
        // The widened row is built once and written `scale` times, giving the height * scale rows
        // declared in the header.
        for (int k = 0; k < scale; ++k) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int saved = errno;
    // fclose flushes stdio's buffer, so a full disk may show up only here. It can also change
    // errno, hence the copy taken after fwrite.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        return false;
    }
    return true;
}

// On success the caller owns the descriptor and must close it.
int create_new_file(const std::string& path, std::string& error) {
    const int fd = open_new_file(path);
    if (fd < 0) error = "cannot create " + path + ": " + std::strerror(errno);
    return fd;
}

bool write_new_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const int fd = create_new_file(path, error);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 GiB a call: Windows' write takes an unsigned count.
        const auto count = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
        const ssize_t n = write(fd, bytes.data() + done, count);
        // An interrupted call wrote nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero also ends the loop, which would otherwise spin without progress; the short count is
        // reported below.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (done < bytes.size() || !closed) {
        error = "cannot write " + path + ": " + std::strerror(done < bytes.size() ? saved : errno);
        // The name was new when this call created it, so no earlier file is lost.
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool write_new_png(const std::string& path, const Frame16& picture, int scale, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!encode_png(picture.pixels, SCREEN_WIDTH, SCREEN_HEIGHT, scale, bytes)) {
        error = "cannot encode the picture as PNG";
        return false;
    }
    return write_new_file(path, bytes, error);
}

bool read_png_rgb(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    // The size depends on the format set above: 320 x 240 in RGB takes 230400 bytes.
    rgb.resize(PNG_IMAGE_SIZE(image));
    // Stride 0 means tightly packed rows, matching the buffer's size.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace tesmarak
