// The picture, texture and table types that the subsystems hand each other.
// All are plain arrays in records, allocated by the caller; nothing here owns memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmarak {

inline constexpr int SCREEN_WIDTH = 320;
inline constexpr int SCREEN_HEIGHT = 240;
inline constexpr int SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;  // 76,800

// 320 x 240 RGB565 pixels (red bits 11-15, green 5-10, blue 0-4), row-major, 640 bytes a row.
struct Frame16 {
    uint16_t pixels[SCREEN_PIXELS];
};

// 320 x 240 palette indices, row-major; index 0 is transparent where an overlay is laid over a picture.
struct Overlay8 {
    uint8_t pixels[SCREEN_PIXELS];
};

struct Rgb {
    uint8_t r, g, b;
};

// 256 colours of 8-bit red, green, blue.
struct Palette {
    Rgb entries[256];
};

// 256 x 256 bytes, wrapping at both edges; value at column x, row y is values[y * 256 + x].
struct PlasmaMap {
    uint8_t values[65536];
};

// 256 x 256 texels of red, green, blue bytes; texel (u, v) starts at bytes[(v * 256 + u) * 3].
struct RgbTexture {
    uint8_t bytes[65536 * 3];
};

// 256 x 256 texels packed as RGB565; texel (u, v) is texels[v * 256 + u].
struct Texture565 {
    uint16_t texels[65536];
};

// 256 x 256 texels of 0x00RRGGBB; texel (u, v) is texels[v * 256 + u].
struct Texture32 {
    uint32_t texels[65536];
};

inline constexpr int VIEW3D_WIDTH = 320;   // the object renderer's frame
inline constexpr int VIEW3D_HEIGHT = 200;
inline constexpr int VIEW3D_PIXELS = VIEW3D_WIDTH * VIEW3D_HEIGHT;  // 64,000

// 320 x 200 pixels of 32 bits, row-major.
struct Frame32 {
    uint32_t pixels[VIEW3D_PIXELS];
};

// 320 x 200 depths with 10 fraction bits, smaller is nearer.
struct ZBuffer {
    int32_t depths[VIEW3D_PIXELS];
};

// One byte per pixel of a 320 x 240 screen, row-major: pixel (px, py) at entries[py * 320 + px].
struct ScreenTable {
    uint8_t entries[SCREEN_PIXELS];
};

// 256 signed entries of amplitude 256 over one turn; indexed with an 8-bit counter.
struct SineTable {
    int32_t values[256];
};

// Values at the 40 x 30 points of a block renderer's grid, column-major: point (a, b) is
// values[a * 30 + b]. Point (a, b) belongs to screen position (8a, 8b).
inline constexpr int BLOCK_GRID_COLUMNS = 40;
inline constexpr int BLOCK_GRID_ROWS = 30;
struct BlockGrid {
    int32_t values[BLOCK_GRID_COLUMNS * BLOCK_GRID_ROWS];
};

// 16.16 fixed-point map coordinates at the (cols + 1) x (rows + 1) points of the deformation grid,
// row-major: point (column j, row i) is values[i * (cols + 1) + j]. Sized for 40 x 30 cells.
inline constexpr int DEFORM_GRID_POINTS = 41 * 31;
struct DeformGrid {
    int32_t values[DEFORM_GRID_POINTS];
};

static_assert(sizeof(Frame16) == 153600);
static_assert(sizeof(Overlay8) == 76800);
static_assert(sizeof(Palette) == 768);
static_assert(sizeof(RgbTexture) == 196608);
static_assert(sizeof(Texture32) == 262144);

}  // namespace tesmarak
