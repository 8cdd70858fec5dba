// Placeholder until the object renderer lands.
#include "object3d/object3d.h"

namespace tesmarak {
// Gives callers shared objects and functions that link but do no work: loading and parsing report
// success, points come back unchanged, and no vertex, camera or pixel is written.
Object3D object3d;
Camera camera;
ShadeTable shade_table;
ZBuffer zbuffer;
TunnelGrid tunnel_grid;
// Static storage keeps the returned pointer valid after the call.
const int32_t* object_table() { static const int32_t table[3] = {0, 0, 1}; return table; }
// True here does not mean the texture was filled; it keeps its earlier contents.
bool load_object(const int32_t*, Texture32*) { return true; }
void build_shade_table() {}
bool parse_object_table(Object3D&, const int32_t*) { return true; }
void setup_object(Object3D&) {}
void unload_object() {}
// The offsets are ignored along with the angles: (1, 2, 3) with a first offset of 10 still gives
// (1, 2, 3).
Point3 rotate_point(Point3 point, float, float, float, int32_t, int32_t, int32_t) { return point; }
void rotate_direction(float[3], float, float, float) {}
void transform_object(Object3D&) {}
void project_object(Object3D&) {}
void update_camera(Camera&, float, float, float) {}
void draw_object(const Object3D&, Frame32&) {}
void draw_textured_triangle(Corner, Corner, Corner, const Texture32&, Frame32&) {}
void clear_zbuffer() {}
void render_tunnel_background(int32_t, int32_t, int32_t, float, float, float, const Texture32&, Frame32&) {}
void draw_tunnel_grid(const TunnelGrid&, const ShadeTable&, const Texture32&, Frame32&) {}
// The output buffer keeps whatever it held before the call.
void present_frame32(const Frame32&, uint16_t*) {}
void reset_object3d_state() {}
}  // namespace tesmarak
