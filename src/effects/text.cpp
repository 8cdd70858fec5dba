// Text renderer: copies the proportional glyph cells of the embedded sheet into an overlay.
#include <cstdint>

#include "effects/effects.h"

extern const unsigned char tesmarak_glyph_sheet[];
extern const std::size_t tesmarak_glyph_sheet_size;

namespace tesmarak {

namespace {

// A glyph's cell on the sheet, both ends inclusive. The pen moves by (right - left) + 2.
struct GlyphCell {
    int16_t left, top, right, bottom;
};

constexpr GlyphCell BLANK_CELL = {0, 0, 10, 0};  // an empty strip of row 0

constexpr GlyphCell LETTER_CELLS[26] = {
    {4, 8, 23, 24},     {25, 8, 44, 24},    {46, 8, 64, 24},    {67, 8, 86, 24},    // a b c d
    {89, 8, 107, 24},   {110, 8, 129, 24},  {132, 8, 150, 24},  {153, 8, 171, 24},  // e f g h
    {173, 8, 179, 24},  {180, 8, 190, 24},  {193, 8, 211, 24},  {213, 8, 219, 24},  // i j k l
    {222, 8, 248, 24},  {251, 8, 269, 24},  {272, 8, 291, 24},  {294, 8, 313, 24},  // m n o p
    {4, 27, 23, 42},    {26, 27, 39, 42},   {41, 27, 60, 42},   {62, 27, 78, 42},   // q r s t
    {81, 27, 99, 42},   {102, 27, 121, 42}, {124, 27, 155, 42}, {159, 27, 178, 42}, // u v w x
    {182, 27, 201, 42}, {205, 27, 223, 42},                                         // y z
};

constexpr char TEXT_END = '*';
constexpr int MAX_TEXT_LENGTH = 303;  // a text without its end mark is cut here

// Letters map to their cells; anything else (the blank included) to the blank's empty strip.
const GlyphCell& cell_of(char c) {
    if (c >= 'a' && c <= 'z') return LETTER_CELLS[c - 'a'];
    return BLANK_CELL;
}

}  // namespace

const uint8_t* glyph_sheet() {
    static_assert(GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT == 64000);
    return tesmarak_glyph_sheet;
}

// Positions are carried in 64 bits so that any x and y, however far off, only clip.
void draw_text(const uint8_t* sheet, Overlay8& target, int x, int y, const char* text) {
    int64_t pen = x;
    for (int n = 0; n < MAX_TEXT_LENGTH && text[n] != TEXT_END; ++n) {
        const GlyphCell& cell = cell_of(text[n]);
        for (int r = cell.top; r <= cell.bottom; ++r) {
            const int64_t ty = static_cast<int64_t>(y) + (r - cell.top);
            if (ty <= 0 || ty >= SCREEN_HEIGHT) continue;  // row 0 lies outside the clip window
            const uint8_t* src = sheet + r * GLYPH_SHEET_WIDTH;
            uint8_t* dst = target.pixels + ty * SCREEN_WIDTH;
            for (int c = cell.left; c <= cell.right; ++c) {
                const int64_t tx = pen + (c - cell.left);
                const uint8_t v = src[c];
                if (v != 0 && tx > 0 && tx < SCREEN_WIDTH) dst[tx] = v;  // so does column 0
            }
        }
        pen += (cell.right - cell.left) + 2;
    }
}

}  // namespace tesmarak
