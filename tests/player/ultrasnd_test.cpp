// The card's setting: which ULTRASND values and explicit ports make the music audible.
#include <gtest/gtest.h>

#include <string>

#include "player/ultrasnd.h"

namespace tesmarak {
namespace {

TEST(ParseUltrasnd, ReadsTheFiveFields) {
    UltrasndSetting s;
    ASSERT_TRUE(parse_ultrasnd("240,3,3,5,5", s));
    EXPECT_EQ(0x240, s.port);
    EXPECT_EQ(3, s.playback_dma);
    EXPECT_EQ(3, s.record_dma);
    EXPECT_EQ(5, s.gf1_irq);
    EXPECT_EQ(5, s.midi_irq);
    ASSERT_TRUE(parse_ultrasnd("260,1,7,11,15", s));
    EXPECT_EQ(0x260, s.port);
    EXPECT_EQ(1, s.playback_dma);
    EXPECT_EQ(7, s.record_dma);
    EXPECT_EQ(11, s.gf1_irq);
    EXPECT_EQ(15, s.midi_irq);
    EXPECT_TRUE(parse_ultrasnd("210,5,6,2,7", s));
}

TEST(ParseUltrasnd, RefusesMalformedValues) {
    const std::string cases[] = {
        "",                       // empty
        "240",                    // missing fields
        "240,3,3,5",
        "240,3,3,5,5,5",          // an extra field
        "240,3,3,5,5,",
        "24G,3,3,5,5",            // not hexadecimal
        "0x240,3,3,5,5",
        "-240,3,3,5,5",
        "2A0,3,3,5,5",            // not a port of the card
        "245,3,3,5,5",
        "200,3,3,5,5",
        "240,0,3,5,5",            // DMA out of range
        "240,3,8,5,5",
        "240,3,3,1,5",            // IRQ out of range
        "240,3,3,5,16",
        "240,3,3,5,A",
        "0240,3,3,5,5",           // overlong fields
        "240,03,3,5,5",
        "240,3,3,005,5",
        " 240,3,3,5,5",           // stray characters
        "240,3,3,5,5 ",
        "240,,3,5,5",
        std::string(4096, '2'),   // overlong value
        "240,3,3,5,5" + std::string(1000, ','),
    };
    for (const std::string& value : cases) {
        UltrasndSetting s;
        EXPECT_FALSE(parse_ultrasnd(value, s)) << '"' << value << '"';
    }
}

TEST(GusPort, BasePortsOfTheCard) {
    for (uint32_t port = 0x210; port <= 0x260; port += 0x10) EXPECT_TRUE(gus_port_valid(port)) << port;
    for (uint32_t port : {0u, 0x200u, 0x211u, 0x24Fu, 0x270u, 0x7FFFFFFFu}) EXPECT_FALSE(gus_port_valid(port)) << port;
}

}  // namespace
}  // namespace tesmarak
