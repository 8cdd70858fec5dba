// One frame of the object scene's work, its parts, and a plain frame copy for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "content/content.h"
#include "object3d/object3d.h"
#include "scene_view.h"

namespace tesmarak {
namespace {

struct SceneState {
    std::unique_ptr<Texture32> texture = std::make_unique<Texture32>();
    std::unique_ptr<Frame32> frame = std::make_unique<Frame32>();
    std::unique_ptr<uint16_t[]> display = std::make_unique<uint16_t[]>(SCREEN_PIXELS);

    // The view of the scene's 100th frame, the object well inside the picture.
    SceneState() {
        bench::fill_pseudo_random_texels(*texture);
        reset_object3d_state();
        view_width = VIEW3D_WIDTH;
        view_height = VIEW3D_HEIGHT;
        load_object(object_table(), texture.get());
        bench::orbit_to_frame(camera, 100);
        clear_zbuffer();
    }
    ~SceneState() { reset_object3d_state(); }
};

// As the scene draws a frame: the tunnel and the object straight to RGB565.
void BM_ObjectSceneFrame(benchmark::State& state) {
    SceneState s;
    auto texture_565 = std::make_unique<Texture565>();
    convert_texture_565(*s.texture, *texture_565);
    const Camera view = camera;
    for (auto _ : state) {
        trace_tunnel_grid(camera.target_x, camera.target_y, camera.target_z, camera.angle_x, camera.angle_y,
                          camera.angle_z);
        draw_tunnel_grid_565(tunnel_grid, *s.texture, s.display.get());
        transform_object(object3d);
        project_object(object3d);
        draw_object_565(object3d, *texture_565, s.display.get());
        update_camera(camera, 3.48888f, 1.74444f, 5.23332f);
        camera = view;  // every iteration draws the same view
        clear_zbuffer_under(object3d);
        benchmark::DoNotOptimize(s.display.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObjectSceneFrame);

// The same frame through the 32-bit frame and present_frame32.
void BM_ObjectSceneFrameVia32(benchmark::State& state) {
    SceneState s;
    const Camera view = camera;
    for (auto _ : state) {
        render_tunnel_background(camera.target_x, camera.target_y, camera.target_z, camera.angle_x, camera.angle_y,
                                 camera.angle_z, *s.texture, *s.frame);
        transform_object(object3d);
        project_object(object3d);
        draw_object(object3d, *s.frame);
        update_camera(camera, 3.48888f, 1.74444f, 5.23332f);
        camera = view;
        present_frame32(*s.frame, s.display.get());
        clear_zbuffer_under(object3d);
        benchmark::DoNotOptimize(s.display.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObjectSceneFrameVia32);

void BM_TunnelBackground(benchmark::State& state) {
    SceneState s;
    for (auto _ : state) {
        render_tunnel_background(0, 0, 0, camera.angle_x, camera.angle_y, camera.angle_z, *s.texture, *s.frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TunnelBackground);

// The per-pixel half of the tunnel: interpolating the grid and shading 64,000 texels.
void BM_TunnelGridFill(benchmark::State& state) {
    SceneState s;
    render_tunnel_background(0, 0, 0, camera.angle_x, camera.angle_y, camera.angle_z, *s.texture, *s.frame);
    for (auto _ : state) {
        draw_tunnel_grid(tunnel_grid, *s.texture, *s.frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TunnelGridFill);

void BM_ObjectTransformAndDraw(benchmark::State& state) {
    SceneState s;
    for (auto _ : state) {
        transform_object(object3d);
        project_object(object3d);
        draw_object(object3d, *s.frame);
        clear_zbuffer();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObjectTransformAndDraw);

void BM_PresentFrame32(benchmark::State& state) {
    SceneState s;
    for (auto _ : state) {
        present_frame32(*s.frame, s.display.get());
        benchmark::DoNotOptimize(s.display.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PresentFrame32);

// The yardstick: copying one 153,600-byte Frame16 to the display.
void BM_PlainFrameCopy(benchmark::State& state) {
    auto source = std::make_unique<Frame16>();
    auto display = std::make_unique<Frame16>();
    for (int i = 0; i < SCREEN_PIXELS; ++i) source->pixels[i] = static_cast<uint16_t>(i * 7);
    for (auto _ : state) {
        std::memcpy(display->pixels, source->pixels, sizeof(Frame16));
        benchmark::DoNotOptimize(display->pixels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainFrameCopy);

}  // namespace
}  // namespace tesmarak
