// The two embedded 6-bit palette tables, the three palettes and the mixed RGB texture.
#include <array>
#include <cstddef>

#include "content/content.h"

namespace tesmarak {
namespace {

// Each channel of an embedded table starts at 0 at entry 0 and rises by one at every entry listed
// here, so its value at entry i (i <= 254) is the number of listed entries not greater than i.
// Entry 255 holds 63, 63, 63.
constexpr std::array<uint8_t, 62> RISES_A_RED = {
    8,   18,  23,  29,  36,  42,  48,  55,  61,  67,  74,  80,  86,  93,  99,  105, 112, 116, 119, 123, 126,
    130, 134, 137, 140, 143, 147, 150, 153, 157, 159, 163, 166, 169, 172, 176, 178, 181, 184, 187, 191, 193,
    196, 200, 202, 205, 209, 211, 214, 217, 220, 223, 226, 229, 232, 234, 238, 241, 243, 246, 250, 252};
constexpr std::array<uint8_t, 62> RISES_A_GREEN = {
    6,   13,  18,  22,  27,  32,  36,  41,  46,  51,  55,  60,  65,  69,  74,  79,  84,  88,  93,  98,  102,
    107, 112, 116, 119, 123, 126, 130, 134, 137, 141, 144, 148, 151, 155, 159, 162, 166, 169, 173, 176, 180,
    184, 187, 191, 194, 198, 201, 205, 209, 212, 216, 219, 223, 226, 230, 234, 237, 241, 244, 248, 251};
// This list has 46 rises against 62 for red and green, so table A's blue stops at 46 while the
// other two reach 62. The array size must equal the number of values: a missing one would be
// padded with 0, which counts as a rise at entry 0 and lifts the whole channel by one.
constexpr std::array<uint8_t, 46> RISES_A_BLUE = {
    12,  25,  33,  41,  51,  59,  68,  77,  85,  94,  102, 111, 117, 122, 127, 133,
    137, 142, 146, 151, 156, 160, 165, 169, 173, 177, 181, 186, 190, 194, 197, 201,
    206, 209, 213, 217, 220, 224, 227, 231, 235, 238, 242, 245, 249, 251};
constexpr std::array<uint8_t, 62> RISES_B_RED = {
    4,   10,  13,  17,  20,  24,  27,  31,  34,  38,  42,  45,  49,  52,  56,  59,  63,  66,  70,  73,  77,
    80,  84,  87,  91,  94,  98,  101, 105, 109, 112, 116, 121, 125, 130, 134, 139, 143, 148, 152, 157, 161,
    166, 170, 175, 179, 183, 188, 192, 197, 201, 206, 210, 215, 219, 224, 228, 233, 237, 242, 246, 250};
// Green and blue of table B are equal.
constexpr std::array<uint8_t, 62> RISES_B_GREEN_BLUE = {
    6,   13,  19,  24,  28,  34,  38,  43,  48,  53,  58,  63,  68,  72,  78,  82,  87,  93,  97,  102, 107,
    112, 116, 121, 125, 130, 134, 138, 142, 146, 150, 154, 158, 161, 164, 169, 172, 176, 180, 183, 187, 190,
    193, 197, 200, 204, 207, 210, 214, 216, 220, 223, 226, 229, 232, 235, 238, 242, 244, 247, 250, 253};

// Scans the whole list, so the order of the values does not matter and a repeated value would
// raise the channel by two. For RISES_A_RED and entry 20, only 8 and 18 qualify, giving 2.
template <std::size_t N>
constexpr uint8_t rises_up_to(const std::array<uint8_t, N>& rises, std::size_t entry) {
    uint8_t count = 0;
    for (uint8_t r : rises) count = static_cast<uint8_t>(count + (r <= entry ? 1 : 0));
    return count;
}

// Byte k of an embedded table: entry k / 3, channel k % 3.
template <std::size_t NR, std::size_t NG, std::size_t NB>
constexpr uint8_t table_byte(const std::array<uint8_t, NR>& red, const std::array<uint8_t, NG>& green,
                             const std::array<uint8_t, NB>& blue, std::size_t k) {
    // Byte 61 of table A is entry 20, channel 1: the green rises 6, 13 and 18 are not above 20, so
    // the byte is 3.
    const std::size_t entry = k / 3;
    // The lists would give at most 62 here, so the closing 63 needs a case of its own.
    if (entry == 255) return 63;
    switch (k % 3) {
        case 0: return rises_up_to(red, entry);
        case 1: return rises_up_to(green, entry);
        default: return rises_up_to(blue, entry);
    }
}

}  // namespace

// The 768 bytes are expanded from the rise lists at compile time.
#define TM_A(k) table_byte(RISES_A_RED, RISES_A_GREEN, RISES_A_BLUE, (k))
#define TM_B(k) table_byte(RISES_B_RED, RISES_B_GREEN_BLUE, RISES_B_GREEN_BLUE, (k))
// F is the name of a byte macro, expanded only once it meets its argument. Each level repeats the
// one below at rising offsets, so the initialisers come out in byte order. The parentheses keep k
// whole when it is itself a sum.
#define TM_4(F, k) F(k), F((k) + 1), F((k) + 2), F((k) + 3)
#define TM_16(F, k) TM_4(F, k), TM_4(F, (k) + 4), TM_4(F, (k) + 8), TM_4(F, (k) + 12)
#define TM_64(F, k) TM_16(F, k), TM_16(F, (k) + 16), TM_16(F, (k) + 32), TM_16(F, (k) + 48)
#define TM_256(F, k) TM_64(F, k), TM_64(F, (k) + 64), TM_64(F, (k) + 128), TM_64(F, (k) + 192)
#define TM_768(F) TM_256(F, 0), TM_256(F, 256), TM_256(F, 512)

// constinit makes the build fail if the bytes cannot be computed at compile time, so the tables
// are ready before any start-up code runs. The extern declaration in the header gives these const
// arrays external linkage.
constinit const uint8_t PALETTE_A_DATA[768] = {TM_768(TM_A)};
constinit const uint8_t PALETTE_B_DATA[768] = {TM_768(TM_B)};

#undef TM_768
#undef TM_256
#undef TM_64
#undef TM_16
#undef TM_4
#undef TM_B
#undef TM_A

// All three are zero until filled. mix_texture has to fill the RGB texture before either packed
// copy is made from it, and a later change to it does not reach the copies.
RgbTexture mixed_texture;
Texture565 mixed_texture_565;
Texture32 mixed_texture_32;

namespace {
// Entries 1 to 254 widened from 6 to 8 bits; entry 0 copies 1 and entry 255 copies 254.
void expand_palette(const uint8_t* data, Palette& palette) {
    for (int i = 1; i <= 254; ++i) {
        // Multiplying by 4 leaves the low two bits clear, so the largest value in these entries,
        // 62, becomes 248.
        palette.entries[i] = Rgb{static_cast<uint8_t>(data[3 * i] * 4), static_cast<uint8_t>(data[3 * i + 1] * 4),
                                 static_cast<uint8_t>(data[3 * i + 2] * 4)};
    }
    // Both end copies must follow the loop that writes their sources. Entry 255 of palette A thus
    // becomes 248, 248, 184, and the table's 63s never reach a palette.
    palette.entries[0] = palette.entries[1];
    palette.entries[255] = palette.entries[254];
}
}  // namespace

void build_palettes(Palette& palette_a, Palette& palette_b, Palette& gray_palette) {
    expand_palette(PALETTE_A_DATA, palette_a);
    expand_palette(PALETTE_B_DATA, palette_b);
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i);
        // The gray ramp uses the index directly as an 8-bit level, so unlike the other two
        // palettes it covers 0 to 255 in steps of one.
        gray_palette.entries[i] = Rgb{level, level, level};
    }
}

void mix_texture(const PlasmaMap& plasma_a, const PlasmaMap& plasma_b, const Palette& palette_a,
                 const Palette& palette_b, RgbTexture& texture) {
    for (int k = 0; k < 65536; ++k) {
        // A plasma byte is at most 255, so it always falls inside the 256 entries. The same k
        // addresses both maps and the texel, which keeps the three aligned.
        const Rgb& a = palette_a.entries[plasma_a.values[k]];
        const Rgb& b = palette_b.entries[plasma_b.values[k]];
        // The sum is formed in int, so it cannot overflow a byte before halving: 248 and 185 add
        // to 433 and give 216.
        texture.bytes[3 * k + 0] = static_cast<uint8_t>((a.r + b.r) >> 1);
        texture.bytes[3 * k + 1] = static_cast<uint8_t>((a.g + b.g) >> 1);
        texture.bytes[3 * k + 2] = static_cast<uint8_t>((a.b + b.b) >> 1);
    }
}

void pack_texture_565(const RgbTexture& texture, Texture565& packed) {
    for (int k = 0; k < 65536; ++k) {
        const unsigned r = texture.bytes[3 * k], g = texture.bytes[3 * k + 1], b = texture.bytes[3 * k + 2];
        // The low bits are dropped, not rounded: (248, 184, 97) becomes fields 31, 46 and 12,
        // packed as 0xFDCC.
        packed.texels[k] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
}

void pack_texture_32(const RgbTexture& texture, Texture32& packed) {
    for (int k = 0; k < 65536; ++k) {
        const uint32_t r = texture.bytes[3 * k], g = texture.bytes[3 * k + 1], b = texture.bytes[3 * k + 2];
        // No bits are lost here and the top byte stays 0: (248, 184, 97) becomes 0x00F8B861.
        packed.texels[k] = r << 16 | g << 8 | b;
    }
}

}  // namespace tesmarak
