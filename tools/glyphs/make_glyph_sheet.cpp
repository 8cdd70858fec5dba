// Writes the glyph sheet: 26 lowercase letters in their cells and the particles' round glow, as a
// 320 x 200 binary PGM. The letters are rasterised from a free outline font, each outline squeezed
// vertically onto the sheet's bands (x-height 7 rows, ascenders 4 rows above, descenders to the
// band's last row) and stretched horizontally to fill its cell; then they are shaded in 16 steps.
//
// Usage: make_glyph_sheet <font.ttf> <out.pgm>. Deterministic: the same font gives the same bytes.
// Regenerate assets/glyph_sheet.pgm with it whenever the cells or the shading change.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_BITMAP_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

constexpr int SHEET_WIDTH = 320;
constexpr int SHEET_HEIGHT = 200;

struct Cell {
    char letter;
    int left, top, right, bottom;  // inclusive
};

constexpr std::array<Cell, 26> CELLS = {{
    {'a', 4, 8, 23, 24},     {'b', 25, 8, 44, 24},    {'c', 46, 8, 64, 24},    {'d', 67, 8, 86, 24},
    {'e', 89, 8, 107, 24},   {'f', 110, 8, 129, 24},  {'g', 132, 8, 150, 24},  {'h', 153, 8, 171, 24},
    {'i', 173, 8, 179, 24},  {'j', 180, 8, 190, 24},  {'k', 193, 8, 211, 24},  {'l', 213, 8, 219, 24},
    {'m', 222, 8, 248, 24},  {'n', 251, 8, 269, 24},  {'o', 272, 8, 291, 24},  {'p', 294, 8, 313, 24},
    {'q', 4, 27, 23, 42},    {'r', 26, 27, 39, 42},   {'s', 41, 27, 60, 42},   {'t', 62, 27, 78, 42},
    {'u', 81, 27, 99, 42},   {'v', 102, 27, 121, 42}, {'w', 124, 27, 155, 42}, {'x', 159, 27, 178, 42},
    {'y', 182, 27, 201, 42}, {'z', 205, 27, 223, 42},
}};

// Vertical layout relative to a cell's top row: row 0 empty, ascenders from row 1, x-height rows
// 5 to 11 (the baseline under row 11), descenders to the cell's last row. In band 2 the rows above
// row 4 of a cell are rows 28 to 30 of the sheet, which stay empty: its one ascender (`t`) is a
// short one, from its own top in row 4 (sheet row 31) down to the x-height.
constexpr double ASCENDER_ROW = 1.0;
constexpr int BAND2_TOP = 27;
constexpr double BAND2_ASCENDER_ROW = 4.0;
constexpr double X_HEIGHT_ROW = 5.0;
constexpr double BASELINE_ROW = 12.0;
// Horizontal strokes of the squeezed outlines are thinner than the stems; they are thickened by
// this many rows (half above, half below), and the outline is placed that much inside its band.
constexpr double BOLDEN_ROWS = 0.4;
// Letters made of diagonals lose more of their thickness to the squeeze.
constexpr double BOLDEN_ROWS_DIAGONAL = 0.8;
constexpr std::string_view DIAGONAL_LETTERS = "kvwxyz";

// Glow: rows 64 to 128, columns 126 to 189.
constexpr int GLOW_LEFT = 126, GLOW_RIGHT = 189, GLOW_TOP = 64, GLOW_BOTTOM = 128;

double bolden_rows(char letter) {
    return DIAGONAL_LETTERS.find(letter) != std::string_view::npos ? BOLDEN_ROWS_DIAGONAL : BOLDEN_ROWS;
}

struct FontMetrics {
    double x_height, ascender, descender;  // font units above (below) the baseline
    bool short_ascender = false;           // the ascender starts in row 4 of the cell (band 2)
};

// Piecewise-linear map of a font-unit height onto a continuous sheet row (growing downward).
double map_height(double y, const FontMetrics& m, const Cell& cell) {
    const double inset = bolden_rows(cell.letter) / 2.0;
    const double ascender = cell.top + (m.short_ascender ? BAND2_ASCENDER_ROW : ASCENDER_ROW) + inset;
    const double x_height = cell.top + X_HEIGHT_ROW + inset;
    const double baseline = cell.top + BASELINE_ROW - inset;
    const double descender = cell.bottom + 1.0 - inset;
    if (y >= m.x_height) return x_height - (y - m.x_height) / (m.ascender - m.x_height) * (x_height - ascender);
    if (y >= 0.0) return baseline - y / m.x_height * (baseline - x_height);
    return baseline + (-y) / m.descender * (descender - baseline);
}

FT_BBox unscaled_bbox(FT_Face face, char c) {
    FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    FT_BBox box;
    FT_Outline_Get_BBox(&face->glyph->outline, &box);
    return box;
}

constexpr uint8_t INK_COVERAGE = 128;  // a pixel at least half covered is ink

// Coverage (0 to 255) of one letter, cell-sized, row-major. The outline's ink box spans the cell's
// width plus `overhang` pixels on each side.
std::vector<uint8_t> rasterise(FT_Library library, FT_Face face, const Cell& cell, const FontMetrics& m,
                               double overhang) {
    const int w = cell.right - cell.left + 1;
    const int h = cell.bottom - cell.top + 1;
    FT_Load_Char(face, static_cast<FT_ULong>(cell.letter), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    FT_Outline* outline = &face->glyph->outline;
    FT_BBox box;
    FT_Outline_Get_BBox(outline, &box);
    // A short ascender in band 2: the letter's own top takes the place of the font's ascender.
    // (The other letters of band 2 only overshoot the x-height a little and keep the usual map.)
    FontMetrics metrics = m;
    if (cell.top == BAND2_TOP && static_cast<double>(box.yMax) > 1.1 * m.x_height) {
        metrics.ascender = static_cast<double>(box.yMax);
        metrics.short_ascender = true;
    }
    const double x_scale = (w + 2.0 * overhang) / static_cast<double>(box.xMax - box.xMin);

    // Points to 26.6 pixels of a bitmap whose bottom-left corner is the cell's bottom-left corner.
    for (int i = 0; i < outline->n_points; ++i) {
        FT_Vector& p = outline->points[i];
        const double px = static_cast<double>(p.x - box.xMin) * x_scale - overhang;
        const double py = (cell.bottom + 1.0) - map_height(static_cast<double>(p.y), metrics, cell);
        p.x = static_cast<FT_Pos>(std::lround(px * 64.0));
        p.y = static_cast<FT_Pos>(std::lround(py * 64.0));
    }
    FT_Outline_EmboldenXY(outline, 0, static_cast<FT_Pos>(std::lround(bolden_rows(cell.letter) * 64.0)));
    std::vector<uint8_t> coverage(static_cast<size_t>(w * h), 0);
    FT_Bitmap bitmap;
    FT_Bitmap_Init(&bitmap);
    bitmap.rows = static_cast<unsigned>(h);
    bitmap.width = static_cast<unsigned>(w);
    bitmap.pitch = w;
    bitmap.buffer = coverage.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(library, outline, &bitmap);
    return coverage;
}

// Pointed letters (v, w, x, ...) have too little coverage in their outermost columns; widen them
// in quarter pixels until the ink reaches both edges of the cell.
std::vector<uint8_t> fitted_coverage(FT_Library library, FT_Face face, const Cell& cell, const FontMetrics& m) {
    const int w = cell.right - cell.left + 1;
    const int h = cell.bottom - cell.top + 1;
    std::vector<uint8_t> coverage;
    for (int step = 0; step <= 12; ++step) {
        coverage = rasterise(library, face, cell, m, step * 0.25);
        bool left = false, right = false;
        for (int y = 1; y < h; ++y) {
            left |= coverage[static_cast<size_t>(y * w)] >= INK_COVERAGE;
            right |= coverage[static_cast<size_t>(y * w + w - 1)] >= INK_COVERAGE;
        }
        if (left && right) break;
    }
    return coverage;
}

// One of the font's 16 shades: 16 k - 1 for k = 1 to 16.
uint8_t shade(int k) { return static_cast<uint8_t>(16 * std::clamp(k, 1, 16) - 1); }

void draw_letter(std::vector<uint8_t>& sheet, const std::vector<uint8_t>& coverage, const Cell& cell) {
    const int w = cell.right - cell.left + 1;
    const int h = cell.bottom - cell.top + 1;
    auto ink = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        return coverage[static_cast<size_t>(y * w + x)] >= INK_COVERAGE;
    };
    for (int y = 1; y < h; ++y) {  // the cell's first row stays empty
        for (int x = 0; x < w; ++x) {
            if (!ink(x, y)) continue;
            int k;
            if (!ink(x, y - 1) || !ink(x - 1, y)) {
                k = 16;  // lit edge: top and left
            } else {
                k = 15 - (y - 1) * 8 / (h - 2);  // body: bright at the top, darker downward
                if (!ink(x, y + 1) || !ink(x + 1, y)) k -= 2;  // shadow edge: bottom and right
            }
            sheet[static_cast<size_t>((cell.top + y) * SHEET_WIDTH + cell.left + x)] = shade(k);
        }
    }
}

// A round glow, brightest in the middle: 4 + 251 (1 - d^2)^2 inside the circle, 0 outside.
void draw_glow(std::vector<uint8_t>& sheet) {
    const double cx = (GLOW_LEFT + GLOW_RIGHT) / 2.0;
    const double cy = (GLOW_TOP + GLOW_BOTTOM) / 2.0;
    const double radius = (GLOW_RIGHT - GLOW_LEFT + 1) / 2.0;
    for (int y = GLOW_TOP; y <= GLOW_BOTTOM; ++y) {
        for (int x = GLOW_LEFT; x <= GLOW_RIGHT; ++x) {
            const double dx = (x - cx) / radius;
            const double dy = (y - cy) / radius;
            const double d2 = dx * dx + dy * dy;
            if (d2 >= 1.0) continue;
            const double falloff = (1.0 - d2) * (1.0 - d2);
            sheet[static_cast<size_t>(y * SHEET_WIDTH + x)] = static_cast<uint8_t>(std::lround(4.0 + 251.0 * falloff));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <font.ttf> <out.pgm>\n", argv[0]);
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "cannot open font %s\n", argv[1]);
        return 1;
    }
    FontMetrics metrics;
    metrics.x_height = static_cast<double>(unscaled_bbox(face, 'x').yMax);
    metrics.ascender = static_cast<double>(unscaled_bbox(face, 'l').yMax);
    metrics.descender = -static_cast<double>(unscaled_bbox(face, 'p').yMin);

    std::vector<uint8_t> sheet(SHEET_WIDTH * SHEET_HEIGHT, 0);
    for (const Cell& cell : CELLS) draw_letter(sheet, fitted_coverage(library, face, cell, metrics), cell);
    draw_glow(sheet);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "P5\n%d %d\n255\n", SHEET_WIDTH, SHEET_HEIGHT);
    const bool ok = std::fwrite(sheet.data(), 1, sheet.size(), out) == sheet.size();
    return (std::fclose(out) == 0 && ok) ? 0 : 1;
}
