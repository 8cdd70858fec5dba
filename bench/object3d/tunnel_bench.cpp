// The tunnel's two halves on their own, at the object scene's 100th view: tracing the grid and
// filling the picture's cells straight as RGB565.
#include <benchmark/benchmark.h>

#include <memory>

#include "object3d/object3d.h"
#include "scene_view.h"

namespace tesmarak {
namespace {

struct TunnelState {
    std::unique_ptr<Texture32> texture = std::make_unique<Texture32>();
    std::unique_ptr<uint16_t[]> picture = std::make_unique<uint16_t[]>(VIEW3D_PIXELS);
    Camera view{0, 0, 570, 0, 0, -256, 0, 0, 0, 0, 0, 0};

    TunnelState() {
        bench::fill_pseudo_random_texels(*texture);
        build_wall_angle_table();
        bench::orbit_to_frame(view, 100);
    }
    ~TunnelState() { reset_object3d_state(); }
    void trace() const {
        trace_tunnel_grid(view.target_x, view.target_y, view.target_z, view.angle_x, view.angle_y, view.angle_z);
    }
};

void BM_TunnelTrace(benchmark::State& state) {
    TunnelState s;
    for (auto _ : state) {
        s.trace();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TunnelTrace);

void BM_TunnelCells565(benchmark::State& state) {
    TunnelState s;
    s.trace();
    for (auto _ : state) {
        draw_tunnel_grid_565(tunnel_grid, *s.texture, s.picture.get());
        benchmark::DoNotOptimize(s.picture.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TunnelCells565);

}  // namespace
}  // namespace tesmarak
