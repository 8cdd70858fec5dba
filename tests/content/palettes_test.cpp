/*
 * Checks the two palette tables, the palettes built from them and the texture mixed from two
 * plasma maps. The raw tables are tested first as bytes, then build_palettes turns them into the
 * Palette objects that mix_texture looks up by map value. Expected numbers carry through: table
 * entry 112 of A, (17, 23, 12), becomes the colour (68, 92, 48).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "content/content.h"

namespace tesmarak {
namespace {

struct EntryCase {
    const uint8_t* table;
    int entry;
    uint8_t r, g, b;
};

// Values at the entries where the tables are described, at their ends, and around a rise.
TEST(PaletteData, EntriesCountTheRisesUpToThem) {
    const EntryCase cases[] = {
        {PALETTE_A_DATA, 0, 0, 0, 0},        {PALETTE_A_DATA, 7, 0, 1, 0},      {PALETTE_A_DATA, 8, 1, 1, 0},
        {PALETTE_A_DATA, 112, 17, 23, 12},   {PALETTE_A_DATA, 254, 62, 62, 46}, {PALETTE_A_DATA, 255, 63, 63, 63},
        {PALETTE_B_DATA, 0, 0, 0, 0},        {PALETTE_B_DATA, 116, 32, 23, 23}, {PALETTE_B_DATA, 253, 62, 62, 62},
        {PALETTE_B_DATA, 252, 62, 61, 61},   {PALETTE_B_DATA, 254, 62, 62, 62}, {PALETTE_B_DATA, 255, 63, 63, 63},
    };
    for (const EntryCase& c : cases) {
        // Entries are packed three bytes each in the order r, g, b, so entry 112 starts at byte
        // 336.
        const uint8_t* e = c.table + 3 * c.entry;
        EXPECT_EQ(e[0], c.r) << (c.table == PALETTE_A_DATA ? "A " : "B ") << c.entry;
        EXPECT_EQ(e[1], c.g) << (c.table == PALETTE_A_DATA ? "A " : "B ") << c.entry;
        EXPECT_EQ(e[2], c.b) << (c.table == PALETTE_A_DATA ? "A " : "B ") << c.entry;
    }
}

TEST(PaletteData, ChannelsNeverFallAndRiseByAtMostOne) {
    // The walk stops at entry 254 because the last step may jump: in A, blue goes from 46 at 254
    // to 63 at 255.
    for (const uint8_t* table : {PALETTE_A_DATA, PALETTE_B_DATA})
        for (int i = 1; i <= 254; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                // Both bytes promote to int before the subtraction, so a fall shows as a negative
                // rise instead of wrapping.
                const int rise = table[3 * i + ch] - table[3 * (i - 1) + ch];
                EXPECT_TRUE(rise == 0 || rise == 1) << i << " channel " << ch;
            }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(PALETTE_B_DATA[3 * i + 1], PALETTE_B_DATA[3 * i + 2]) << i;
}

bool same(const Rgb& c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; }

TEST(Palettes, WidenedWithCopiedEnds) {
    Palette a, b, gray;
    // The fill makes an entry that build_palettes left unwritten show as 0x5A, where stale zeros
    // could pass for black.
    std::memset(&a, 0x5A, sizeof a);
    std::memset(&b, 0x5A, sizeof b);
    build_palettes(a, b, gray);
    EXPECT_TRUE(same(a.entries[0], 0, 0, 0));
    EXPECT_TRUE(same(a.entries[1], 0, 0, 0));
    EXPECT_TRUE(same(a.entries[112], 68, 92, 48));
    EXPECT_TRUE(same(a.entries[254], 248, 248, 184));
    EXPECT_TRUE(same(a.entries[255], 248, 248, 184));  // not 63 * 4
    EXPECT_TRUE(same(b.entries[0], 0, 0, 0));
    EXPECT_TRUE(same(b.entries[255], 248, 248, 248));
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(same(gray.entries[i], i, i, i)) << i;
}

struct Content {
    Palette a, b, gray;
    PlasmaMap plasma_a, plasma_b;
    RgbTexture texture;
};

// Constant maps make every texel the same mix, A[fill_a] with B[fill_b], so one hand-worked
// average fits them all. The palettes must be built before mix_texture reads them.
std::unique_ptr<Content> mixed(uint8_t fill_a, uint8_t fill_b) {
    auto c = std::make_unique<Content>();
    build_palettes(c->a, c->b, c->gray);
    std::memset(c->plasma_a.values, fill_a, 65536);
    std::memset(c->plasma_b.values, fill_b, 65536);
    mix_texture(c->plasma_a, c->plasma_b, c->a, c->b, c->texture);
    return c;
}

TEST(MixTexture, AveragesRoundingDown) {
    const auto bright = mixed(255, 255);
    const auto dark = mixed(0, 0);
    // Texel 65535 is the last, at bytes 196605 to 196607, so a loop that stops short shows.
    for (int k : {0, 1, 65535}) {
        EXPECT_EQ(bright->texture.bytes[3 * k + 0], 248);
        EXPECT_EQ(bright->texture.bytes[3 * k + 1], 248);
        EXPECT_EQ(bright->texture.bytes[3 * k + 2], 216);  // (184 + 248) / 2
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(dark->texture.bytes[3 * k + ch], 0);
    }
    // Map values 8 and 10 pick A[8] = (4, 4, 0) and B[10] = (8, 4, 4): a swapped map or palette shows.
    const auto distinct = mixed(8, 10);
    EXPECT_EQ(distinct->texture.bytes[0], 6);
    EXPECT_EQ(distinct->texture.bytes[1], 4);
    EXPECT_EQ(distinct->texture.bytes[2], 2);
}

TEST(MixTexture, DemoTexels) {
    auto c = std::make_unique<Content>();
    build_palettes(c->a, c->b, c->gray);
    // By the plasma tests these arguments give the values 141 and 134 at (0, 0), so the first
    // texel averages A[141] with B[134]; at (128, 128) the values are 37 and 1.
    generate_plasma(c->plasma_a, 983, 14479);
    generate_plasma(c->plasma_b, 894, 18751);
    mix_texture(c->plasma_a, c->plasma_b, c->a, c->b, c->texture);
    const uint8_t* t00 = c->texture.bytes;
    const uint8_t* t128 = c->texture.bytes + (128 * 256 + 128) * 3;
    EXPECT_EQ(t00[0], 122);
    EXPECT_EQ(t00[1], 116);
    EXPECT_EQ(t00[2], 88);
    EXPECT_EQ(t128[0], 10);
    EXPECT_EQ(t128[1], 14);
    EXPECT_EQ(t128[2], 6);
}

}  // namespace
}  // namespace tesmarak
