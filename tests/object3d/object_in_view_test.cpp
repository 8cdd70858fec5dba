// The object stays in view: over the object scene's frames of a capture (the whole demo run
// offline, as --capture runs it), the object's drawn pixels touch the edge of the 320 x 200 view
// in at most one frame in ten, and its bounding box still spans at least a third of the view's
// width on average. The object's pixels are the depth buffer's entries the object wrote, read at
// the moment each frame is shown (the scene resets the buffer only after that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "object3d/object3d.h"
#include "host/host.h"

namespace tesmarak {
namespace {

struct InView {
    int frames = 0;          // frames of the object scene
    int object_frames = 0;   // of them, frames that show the object
    int touching = 0;        // of them, frames where the object reaches the view's edge
    double width_sum = 0, height_sum = 0;
    int widest = 0, narrowest = VIEW3D_WIDTH;
};

// The rasterizer never writes column 0; the view's edge is column 1 and 319, row 0 and 199.
constexpr int FIRST_COLUMN = 1, LAST_COLUMN = VIEW3D_WIDTH - 1, FIRST_ROW = 0, LAST_ROW = VIEW3D_HEIGHT - 1;

void measure(const Frame16&, int64_t, int scene, void* user) {
    if (scene != 6) return;
    InView& m = *static_cast<InView*>(user);
    ++m.frames;
    int left = VIEW3D_WIDTH, right = -1, top = VIEW3D_HEIGHT, bottom = -1;
    for (int y = 0; y < VIEW3D_HEIGHT; ++y)
        for (int x = 0; x < VIEW3D_WIDTH; ++x) {
            const int32_t depth = zbuffer.depths[y * VIEW3D_WIDTH + x];
            if (depth == ZBUFFER_FAR || depth == 0) continue;  // 0: the first frame's untouched buffer
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return;
    ++m.object_frames;
    m.touching += left <= FIRST_COLUMN || right >= LAST_COLUMN || top <= FIRST_ROW || bottom >= LAST_ROW;
    const int width = right - left + 1, height = bottom - top + 1;
    m.width_sum += width;
    m.height_sum += height;
    m.widest = std::max(m.widest, width);
    m.narrowest = std::min(m.narrowest, width);
}

TEST(ObjectInView, StaysWholeInViewAndFillsAGoodPartOfIt) {
    InView m;
    Host host;
    host.picture = measure;
    host.user = &m;
    run_demo_with_host(host);
    ASSERT_GT(m.frames, 800);                     // about 15.4 s at one frame a refresh
    EXPECT_EQ(m.object_frames, m.frames - 1);     // all but the first, which shows the tunnel alone
    ASSERT_GT(m.object_frames, 0);
    const double touching = static_cast<double>(m.touching) / m.object_frames;
    const double width = m.width_sum / m.object_frames, height = m.height_sum / m.object_frames;
    std::printf("object scene: %d frames, %d with the object; it touches the view's edge in %d (%.1f %%); "
                "bounding box %.1f x %.1f pixels on average (%.0f %% of the view's width), %d to %d wide\n",
                m.frames, m.object_frames, m.touching, 100.0 * touching, width, height, 100.0 * width / VIEW3D_WIDTH,
                m.narrowest, m.widest);
    EXPECT_LE(touching, 0.10);
    EXPECT_GE(width, VIEW3D_WIDTH / 3.0);
}

}  // namespace
}  // namespace tesmarak
