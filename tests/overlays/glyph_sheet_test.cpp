#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "fixtures.h"

namespace tesmarak {
namespace {

using test::Cell;
using test::GLYPH_CELLS;

constexpr int GLOW_LEFT = 126, GLOW_RIGHT = 189, GLOW_TOP = 64, GLOW_BOTTOM = 128;

uint8_t at(int c, int r) { return glyph_sheet()[r * 320 + c]; }

bool in_glow(int c, int r) { return c >= GLOW_LEFT && c <= GLOW_RIGHT && r >= GLOW_TOP && r <= GLOW_BOTTOM; }

const Cell* cell_at(int c, int r) {
    for (const Cell& cell : GLYPH_CELLS)
        if (c >= cell.left && c <= cell.right && r >= cell.top && r <= cell.bottom) return &cell;
    return nullptr;
}

bool row_has_ink(const Cell& cell, int r) {
    for (int c = cell.left; c <= cell.right; ++c)
        if (at(c, r)) return true;
    return false;
}

// Ink only inside the cells (below their empty first rows) and the glow; the font in the 16 shades.
TEST(GlyphSheet, InkOnlyInCellsAndGlow) {
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 320; ++c) {
            const uint8_t v = at(c, r);
            if (v == 0) continue;
            const Cell* cell = cell_at(c, r);
            if (cell) {
                ASSERT_NE(r, cell->top) << cell->letter << ": the first row of a cell is empty";
                ASSERT_EQ(v % 16, 15) << "shade " << int(v) << " at " << c << "," << r;
            } else {
                ASSERT_TRUE(in_glow(c, r)) << "stray ink at " << c << "," << r;
                ASSERT_GE(v, 4);
            }
        }
}

// Rows 0 to 8 and 25 to 30 of the sheet are empty across all its columns: the blank's strip, the
// band 1 cells' first row, and the gap between the bands (band 2's cells start at row 27, and
// its ascender, the short one of `t`, may only use row 31, the row above the x-height).
TEST(GlyphSheet, RowsOfTheLayoutAreEmpty) {
    auto row_empty = [](int r) {
        for (int c = 0; c < 320; ++c)
            if (at(c, r)) return false;
        return true;
    };
    for (int r = 0; r <= 8; ++r) EXPECT_TRUE(row_empty(r)) << "row " << r;
    for (int r = 25; r <= 30; ++r) EXPECT_TRUE(row_empty(r)) << "row " << r;
    // The `t` does reach above its x-height (row 32), into row 31.
    const Cell& t = GLYPH_CELLS['t' - 'a'];
    EXPECT_TRUE(row_has_ink(t, 31));
}

// Bodies in x-height rows 5 to 11 below the cell's top row; ascenders above, descenders to the
// band's last row; each letter as wide as its cell.
TEST(GlyphSheet, LettersSitOnTheBands) {
    const std::string ascending = "bdfhijklt", tall = "bdfhijkl", descending = "gjpqy";
    for (const Cell& cell : GLYPH_CELLS) {
        const char l = cell.letter;
        const int x_top = cell.top + 5, baseline = cell.top + 11;
        for (int r = x_top; r <= baseline; ++r) EXPECT_TRUE(row_has_ink(cell, r)) << l << " row " << r;
        const bool asc = ascending.find(l) != std::string::npos;
        const bool desc = descending.find(l) != std::string::npos;
        bool above = false;
        for (int r = cell.top + 1; r < x_top; ++r) above |= row_has_ink(cell, r);
        EXPECT_EQ(above, asc) << l << ": ascender";
        EXPECT_EQ(row_has_ink(cell, cell.top + 1), tall.find(l) != std::string::npos) << l << ": full ascender";
        if (!asc) {
            for (int r = cell.top; r < x_top; ++r) EXPECT_FALSE(row_has_ink(cell, r)) << l << " row " << r;
        }
        EXPECT_EQ(row_has_ink(cell, cell.bottom), desc) << l << ": descender";
        if (!desc) {
            for (int r = baseline + 1; r <= cell.bottom; ++r) EXPECT_FALSE(row_has_ink(cell, r)) << l << " row " << r;
        }
        bool left = false, right = false;
        for (int r = cell.top; r <= cell.bottom; ++r) left |= at(cell.left, r) != 0, right |= at(cell.right, r) != 0;
        EXPECT_TRUE(left && right) << l << " fills its cell";
    }
    for (int c = 0; c <= 10; ++c) EXPECT_EQ(at(c, 0), 0) << "the blank's strip";
}

// A round glow: brightest in the middle, falling off with the distance, values 4 to 255.
TEST(GlyphSheet, GlowFallsOffFromTheMiddle) {
    const double cx = (GLOW_LEFT + GLOW_RIGHT) / 2.0, cy = (GLOW_TOP + GLOW_BOTTOM) / 2.0;
    int brightest = 0, darkest = 255;
    for (int r = GLOW_TOP; r <= GLOW_BOTTOM; ++r)
        for (int c = GLOW_LEFT; c <= GLOW_RIGHT; ++c) {
            const int v = at(c, r);
            if (v) brightest = std::max(brightest, v), darkest = std::min(darkest, v);
            // Farther from the middle along the row or column: never brighter.
            const int nc = c + (c >= cx ? 1 : -1), nr = r + (r >= cy ? 1 : -1);
            if (in_glow(nc, r)) {
                ASSERT_LE(at(nc, r), v) << c << "," << r;
            }
            if (in_glow(c, nr)) {
                ASSERT_LE(at(c, nr), v) << c << "," << r;
            }
        }
    EXPECT_EQ(brightest, 255);
    EXPECT_EQ(at(157, 96), 255);
    EXPECT_LE(darkest, 8);
    EXPECT_GT(at(GLOW_LEFT, 96), 0);  // the circle spans the rectangle's width
    EXPECT_EQ(at(GLOW_LEFT, GLOW_TOP), 0);  // and leaves its corners
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The embedded sheet is the committed image without its 15-byte header.
TEST(GlyphSheet, EmbedsTheCommittedImage) {
    const auto file = read_file(std::string(TESMARAK_SOURCE_DIR) + "/assets/glyph_sheet.pgm");
    ASSERT_EQ(file.size(), 15u + 64000u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 15), "P5\n320 200\n255\n");
    EXPECT_TRUE(std::equal(file.begin() + 15, file.end(), glyph_sheet()));
}

// The generator reproduces the committed image byte for byte.
TEST(GlyphSheet, GeneratorReproducesTheCommittedImage) {
    const std::string tool = GLYPH_TOOL;
    ASSERT_FALSE(tool.empty()) << "the glyph sheet generator was not built: install libfreetype-dev";
    const std::string out = std::string(TESMARAK_BINARY_DIR) + "/glyph_sheet_regenerated.pgm";
    const std::string command = tool + " '" + GLYPH_FONT + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto committed = read_file(std::string(TESMARAK_SOURCE_DIR) + "/assets/glyph_sheet.pgm");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(read_file(out) == committed) << "regenerate assets/glyph_sheet.pgm with " << command;
}

}  // namespace
}  // namespace tesmarak
