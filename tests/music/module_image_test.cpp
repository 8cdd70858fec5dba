// The image format: the layout write_module_image produces (byte by byte on a small module),
// reading it back in place, and delta decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "music/module_reader.h"
#include "music/module_writer.h"
#include "small_module.h"

namespace tesmarak {
namespace {

using testing::small_module;

uint32_t get32(const std::vector<uint8_t>& v, std::size_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}
uint32_t get24(const std::vector<uint8_t>& v, std::size_t at) { return v[at] | v[at + 1] << 8 | v[at + 2] << 16; }
uint16_t get16(const std::vector<uint8_t>& v, std::size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }

TEST(WriteModuleImage, LaysOutHeaderPatternsInstrumentsAndSamples) {
    const std::vector<uint8_t> img = write_module_image(small_module());
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(0, std::memcmp(img.data(), "MXM", 4));
    EXPECT_EQ(3u, get32(img, 4));
    EXPECT_EQ(1u, get32(img, 8));
    EXPECT_EQ(8u, get32(img, 12));
    EXPECT_EQ(2u, get32(img, 16));
    EXPECT_EQ(2u, get32(img, 20));
    EXPECT_EQ(3, img[24]);
    EXPECT_EQ(140, img[25]);
    EXPECT_EQ(MXM_FLAG_LINEAR | MXM_FLAG_KEEP_PANNING | MXM_FLAG_DELTA, img[26]);
    EXPECT_EQ(static_cast<uint32_t>(-18432), get32(img, 40));
    EXPECT_EQ(24576u, get32(img, 44));
    EXPECT_EQ(128, img[48]);
    EXPECT_EQ(200, img[48 + 7]);
    EXPECT_EQ(1, img[80]);
    EXPECT_EQ(0, img[81]);
    EXPECT_EQ(1, img[82]);

    // Patterns follow the header; entries sorted by channel, the empty entry left out, an empty
    // row a single zero byte.
    const uint32_t p0 = get32(img, 848);
    const uint32_t p1 = get32(img, 852);
    EXPECT_EQ(MXM_HEADER_SIZE, p0);
    const std::vector<uint8_t> pattern0 = {2, 0, 0, 0,                  // two rows
                                           0x63, 49, 1, 0x30,           // channel 3: note, instrument, volume
                                           0x87, EFFECT_SYNC, 9, 0,     // channel 7: effect; end of row
                                           0};                          // row 1: empty
    ASSERT_EQ(p0 + pattern0.size(), p1);
    EXPECT_EQ(pattern0, std::vector<uint8_t>(img.begin() + p0, img.begin() + p1));
    const std::vector<uint8_t> pattern1 = {3, 0, 0, 0, 0, 0, 0xA0, MXM_KEY_OFF, 0, EFFECT_NOTE_CUT, 2, 0};
    const uint32_t i0 = get32(img, 336);
    ASSERT_EQ(p1 + pattern1.size(), i0);
    EXPECT_EQ(pattern1, std::vector<uint8_t>(img.begin() + p1, img.begin() + i0));

    // Instrument heads: envelopes as durations; a missing envelope is one neutral point.
    EXPECT_EQ(1u, get32(img, i0));
    EXPECT_EQ(0x1234, get16(img, i0 + 100));
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 4, 5, 2, 1, 0, 1}),
              std::vector<uint8_t>(img.begin() + i0 + 102, img.begin() + i0 + 110));
    EXPECT_EQ(10, get16(img, i0 + 110));
    EXPECT_EQ(64, get16(img, i0 + 112));
    EXPECT_EQ(20, get16(img, i0 + 114));
    EXPECT_EQ(32, get16(img, i0 + 116));
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}),
              std::vector<uint8_t>(img.begin() + i0 + 158, img.begin() + i0 + 162));
    EXPECT_EQ(32, get16(img, i0 + 164));
    const uint32_t i1 = get32(img, 340);
    EXPECT_EQ(i0 + 256 + 16, i1);
    EXPECT_EQ(0u, get32(img, 344));
    EXPECT_EQ(64, get16(img, i1 + 112));  // default volume envelope

    // Sample headers: card positions in the block, exclusive ends; the 16-bit sample after the
    // 8-bit part, addressed in words.
    const std::size_t h0 = i0 + 256;
    EXPECT_EQ(0u, get24(img, h0));
    EXPECT_EQ(1u, get24(img, h0 + 3));
    EXPECT_EQ(4u, get24(img, h0 + 6));
    EXPECT_EQ(VOICE_LOOP | VOICE_BIDIRECTIONAL, img[h0 + 9]);
    EXPECT_EQ(40, img[h0 + 10]);
    EXPECT_EQ(17, img[h0 + 11]);
    EXPECT_EQ(static_cast<uint16_t>(-300), get16(img, h0 + 12));
    const uint32_t bytes8 = get32(img, 32);
    EXPECT_EQ(10u, bytes8);  // 4 values, padded so that 10 + 2 x 3 = 16
    EXPECT_EQ(3u, get32(img, 36));
    const std::size_t h1 = i1 + 256;
    EXPECT_EQ(5u, get24(img, h1));  // byte offset 10, word 5
    EXPECT_EQ(5u, get24(img, h1 + 3));
    EXPECT_EQ(8u, get24(img, h1 + 6));
    EXPECT_EQ(VOICE_16BIT, img[h1 + 9]);

    // Delta-coded block: one running sum over each part, across samples and padding.
    const uint32_t block = get32(img, 28);
    EXPECT_EQ(i1 + 256 + 16, block);
    const std::vector<uint8_t> stored8 = {5, 3, 250, 253, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(stored8, std::vector<uint8_t>(img.begin() + block, img.begin() + block + 10));
    EXPECT_EQ(1000, get16(img, block + 10));
    EXPECT_EQ(static_cast<uint16_t>(-2000), get16(img, block + 12));
    EXPECT_EQ(static_cast<uint16_t>(32767 + 1000), get16(img, block + 14));
    EXPECT_EQ((block + 16 + 3) / 4 * 4, img.size());
}

TEST(WriteModuleImage, RejectsDescriptionsOutsideTheLimits) {
    const std::vector<std::pair<const char*, std::function<void(ModuleDescription&)>>> cases = {
        {"no orders", [](ModuleDescription& d) { d.orders.clear(); }},
        {"restart past the end", [](ModuleDescription& d) { d.restart_position = 3; }},
        {"order to a missing pattern", [](ModuleDescription& d) { d.orders[0] = 2; }},
        {"33 channels", [](ModuleDescription& d) { d.channels = 33; }},
        {"channel beyond the count", [](ModuleDescription& d) { d.patterns[0].rows[1] = {{8, 1, 1, 0, 0, 0}}; }},
        {"two entries of one channel",
         [](ModuleDescription& d) { d.patterns[0].rows[1] = {{2, 1, 1, 0, 0, 0}, {2, 0, 0, 0, 12, 3}}; }},
        {"pattern without rows", [](ModuleDescription& d) { d.patterns[1].rows.clear(); }},
        {"loop past the sample", [](ModuleDescription& d) { d.instruments[0].samples[0].loop_end = 7; }},
        {"bidirectional without loop",
         [](ModuleDescription& d) { d.instruments[0].samples[0].voice_mode = VOICE_BIDIRECTIONAL; }},
        {"13 envelope points", [](ModuleDescription& d) { d.instruments[0].volume_envelope.points.resize(13); }},
        {"sustain beyond the points", [](ModuleDescription& d) { d.instruments[0].volume_envelope.sustain = 3; }},
        {"16-bit flag with 8-bit data", [](ModuleDescription& d) { d.instruments[0].samples[0].sixteen_bit = true; }},
    };
    ASSERT_FALSE(write_module_image(small_module()).empty());
    for (const auto& [name, change] : cases) {
        ModuleDescription d = small_module();
        change(d);
        EXPECT_TRUE(write_module_image(d).empty()) << name;
    }
}

TEST(ReadModuleImage, GivesBackTheDescriptionThatRewritesToTheSameBytes) {
    const std::vector<uint8_t> img = write_module_image(small_module());
    const ModuleDescription d = read_module_image(img.data());
    EXPECT_EQ(img, write_module_image(d));
    EXPECT_TRUE(d.delta_coded);
    EXPECT_TRUE(d.keep_channel_panning);
    EXPECT_EQ(140, d.initial_tempo);
    ASSERT_EQ(2u, d.instruments.size());
    // Decoded values, the looping sample cut at its loop end.
    const ModuleSample& s8 = d.instruments[0].samples.at(0);
    EXPECT_EQ((std::vector<int8_t>{5, 8, 2, -1}), s8.data8);
    EXPECT_EQ(1u, s8.loop_start);
    EXPECT_EQ(4u, s8.loop_end);
    EXPECT_EQ(VOICE_LOOP | VOICE_BIDIRECTIONAL, s8.voice_mode);
    EXPECT_EQ(-300, s8.pitch_offset);
    const ModuleSample& s16 = d.instruments[1].samples.at(0);
    EXPECT_TRUE(s16.sixteen_bit);
    EXPECT_EQ((std::vector<int16_t>{1000, -1000, 32767}), s16.data16);
    // Rows come back in channel order; the empty entry is gone, the empty row is empty.
    ASSERT_EQ(2u, d.patterns[0].rows.size());
    ASSERT_EQ(2u, d.patterns[0].rows[0].size());
    EXPECT_EQ(3, d.patterns[0].rows[0][0].channel);
    EXPECT_EQ(0x30, d.patterns[0].rows[0][0].volume);
    EXPECT_EQ(7, d.patterns[0].rows[0][1].channel);
    EXPECT_EQ(EFFECT_SYNC, d.patterns[0].rows[0][1].effect);
    EXPECT_TRUE(d.patterns[0].rows[1].empty());
    EXPECT_EQ(3u, d.instruments[0].volume_envelope.points.size());
    EXPECT_EQ(1u, d.instruments[0].panning_envelope.points.size());
}

TEST(ReadModuleImage, WalksPackedRowsEntryByEntry) {
    // Row 0: channel 1 with everything, channel 4 with an effect only; row 1 empty; row 2 a
    // volume-only entry on channel 0.
    const uint8_t rows[] = {0xE1, 49, 2, 0x40, EFFECT_NOTE_CUT, 2, 0x84, EFFECT_SYNC, 3, 0, 0, 0x40, 0x20, 0};
    const uint8_t* p = rows;
    ModuleEntry e;
    ASSERT_TRUE(next_packed_entry(p, e));
    EXPECT_EQ(1, e.channel);
    EXPECT_EQ(49, e.note);
    EXPECT_EQ(2, e.instrument);
    EXPECT_EQ(0x40, e.volume);
    EXPECT_EQ(EFFECT_NOTE_CUT, e.effect);
    EXPECT_EQ(2, e.parameter);
    ASSERT_TRUE(next_packed_entry(p, e));
    EXPECT_EQ(4, e.channel);
    EXPECT_EQ(0, e.note);
    EXPECT_EQ(0, e.volume);
    EXPECT_EQ(3, e.parameter);
    EXPECT_FALSE(next_packed_entry(p, e));
    EXPECT_EQ(rows + 10, p);
    EXPECT_FALSE(next_packed_entry(p, e));  // the empty row is one zero byte
    EXPECT_EQ(rows + 11, p);
    ASSERT_TRUE(next_packed_entry(p, e));
    EXPECT_EQ(0, e.channel);
    EXPECT_EQ(0x20, e.volume);
    EXPECT_EQ(0, e.note);
    EXPECT_FALSE(next_packed_entry(p, e));
    EXPECT_EQ(rows + sizeof rows, p);
}

TEST(DecodeModuleSamples, DecodesInPlaceOnceAndClearsTheFlag) {
    std::vector<uint8_t> img = write_module_image(small_module());
    const ModuleHeader h = read_module_header(img.data());
    ASSERT_TRUE(h.flags & MXM_FLAG_DELTA);
    const uint8_t* block = img.data() + h.sample_offset;
    const std::vector<uint8_t> before(img.begin(), img.begin() + h.sample_offset);

    decode_module_samples(img.data());
    EXPECT_EQ(0, img[26] & MXM_FLAG_DELTA);
    EXPECT_EQ(MXM_FLAG_LINEAR | MXM_FLAG_KEEP_PANNING, img[26]);
    // 8-bit: 5, 3, 250 give 5, 8, 2; the sum runs on through the padding.
    EXPECT_EQ((std::vector<uint8_t>{5, 8, 2, 0xFF, 0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(block, block + 10));
    // 16-bit words: 1000, -2000, 33767 give 1000, -1000, 32767 (modulo 65,536).
    EXPECT_EQ((std::vector<uint8_t>{0xE8, 0x03, 0x18, 0xFC, 0xFF, 0x7F}), std::vector<uint8_t>(block + 10, block + 16));
    // Nothing but the flag and the block changed.
    img[26] |= MXM_FLAG_DELTA;
    EXPECT_EQ(before, std::vector<uint8_t>(img.begin(), img.begin() + h.sample_offset));
    img[26] &= static_cast<uint8_t>(~MXM_FLAG_DELTA);

    const std::vector<uint8_t> once = img;
    decode_module_samples(img.data());  // a second load does not decode again
    EXPECT_EQ(once, img);
    // The description of the decoded image holds the same values.
    EXPECT_EQ((std::vector<int8_t>{5, 8, 2, -1}), read_module_image(img.data()).instruments[0].samples[0].data8);
}

TEST(ModuleImage, SyncValueOfTheTwoSyncCommands) {
    EXPECT_EQ(0xC7, sync_value(EFFECT_SYNC, 0xC7));
    EXPECT_EQ(7, sync_value(EFFECT_SYNC_EXTENDED, 0xC7));  // the extended command keeps its low nibble
    EXPECT_EQ(-1, sync_value(EFFECT_NOTE_CUT, 2));
    EXPECT_EQ(-1, sync_value(EFFECT_COUNT, 2));
    EXPECT_TRUE(has_module_magic(write_module_image(small_module()).data()));
    const uint8_t almost[4] = {'M', 'X', 'M', ' '};
    EXPECT_FALSE(has_module_magic(almost));
}

}  // namespace
}  // namespace tesmarak
