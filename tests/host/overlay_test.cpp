// The window's overlay text and its pixel font.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/overlay.h"

namespace tesmarak {
namespace {

TEST(Overlay, StateLineNamesTheStateSceneTimeAndVolume) {
    HostState s;
    s.paused = true;
    s.scene = 4;
    s.refresh = 69 * 60 + 59;  // 1:09 and most of a second
    EXPECT_EQ(overlay_state_line(s, 147.4, 80, false), "paused  4 quadrants  1:09 / 2:27  volume 80 %");
    s.paused = false;
    s.seeking = true;
    s.scene = 7;
    s.refresh = 0;
    EXPECT_EQ(overlay_state_line(s, 147.4, 80, true), "seeking...  7 closing  0:00 / 2:27  muted");
    s.seeking = false;
    s.scene = 0;  // before the first picture
    EXPECT_EQ(overlay_state_line(s, 0, 100, false), "playing  0:00 / 0:00  volume 100 %");
}

// Each line is a row of 5 x 7 cells, one pixel apart, inside a margin; a character the font does
// not have is drawn as ?.
TEST(Overlay, LinesInThePixelFont) {
    const OverlayMask one = render_overlay({"1"});
    ASSERT_EQ(one.width, 3 + 5 + 3);
    ASSERT_EQ(one.height, 3 + 7 + 3);
    const auto lit = [](const OverlayMask& m) { return std::count(m.pixels.begin(), m.pixels.end(), 255); };
    EXPECT_EQ(lit(one), 10);  // the stroke of a 1: 1 + 2 + 1 + 1 + 1 + 1 + 3 pixels
    EXPECT_EQ(one.pixels[3 * one.width + 3 + 2], 255);  // the top of the stroke
    EXPECT_EQ(lit(render_overlay({"a"})), lit(render_overlay({"A"})));
    EXPECT_EQ(lit(render_overlay({"~"})), lit(render_overlay({"?"})));
    const OverlayMask two = render_overlay({"ab", "", "c"});
    EXPECT_EQ(two.width, 3 + 2 * 6 - 1 + 3);
    EXPECT_EQ(two.height, 3 + 3 * 10 - 3 + 3);
    EXPECT_TRUE(render_overlay({}).pixels.empty());
}

}  // namespace
}  // namespace tesmarak
