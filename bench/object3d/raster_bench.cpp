// The object's half of an object-scene frame: transform, projection, drawing straight to RGB565
// and the depth buffer's reset, at views spread over the scene.
#include <benchmark/benchmark.h>

#include <memory>

#include "content/content.h"
#include "object3d/object3d.h"
#include "scene_view.h"

namespace tesmarak {
namespace {

struct ObjectState {
    std::unique_ptr<Texture32> texture = std::make_unique<Texture32>();
    std::unique_ptr<Texture565> texture_565 = std::make_unique<Texture565>();
    std::unique_ptr<uint16_t[]> picture = std::make_unique<uint16_t[]>(VIEW3D_WIDTH * VIEW3D_HEIGHT);

    // The view of the scene's frame `frames`: the orbit angles summed as the scene sums them.
    explicit ObjectState(int frames) {
        bench::fill_pseudo_random_texels(*texture);
        convert_texture_565(*texture, *texture_565);
        reset_object3d_state();
        view_width = VIEW3D_WIDTH;
        view_height = VIEW3D_HEIGHT;
        load_object(object_table(), texture.get());
        bench::orbit_to_frame(camera, frames);
        clear_zbuffer();
    }
    ~ObjectState() { reset_object3d_state(); }
};

// Arg: the frame of the scene whose view is drawn.
void BM_ObjectDraw565(benchmark::State& state) {
    ObjectState s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        transform_object(object3d);
        project_object(object3d);
        draw_object_565(object3d, *s.texture_565, s.picture.get());
        clear_zbuffer_under(object3d);
        benchmark::DoNotOptimize(s.picture.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObjectDraw565)->Arg(100)->Arg(400)->Arg(900)->Arg(1700)->Arg(2600);

// The drawing alone, with the object already projected.
void BM_ObjectRasterOnly565(benchmark::State& state) {
    ObjectState s(static_cast<int>(state.range(0)));
    transform_object(object3d);
    project_object(object3d);
    for (auto _ : state) {
        draw_object_565(object3d, *s.texture_565, s.picture.get());
        clear_zbuffer_under(object3d);
        benchmark::DoNotOptimize(s.picture.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObjectRasterOnly565)->Arg(100)->Arg(900);

void BM_ObjectTransformProject(benchmark::State& state) {
    ObjectState s(100);
    for (auto _ : state) {
        transform_object(object3d);
        project_object(object3d);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObjectTransformProject);

}  // namespace
}  // namespace tesmarak
