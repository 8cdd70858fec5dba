// One textured triangle mesh inside a textured tunnel, in 32-bit colour with a depth buffer,
// written straight to the display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace tesmarak {

inline constexpr int32_t RENDER_MODE_TEXTURED = 5;
inline constexpr int32_t ZBUFFER_FAR = 10000000;

// Fixed-point formats: triangle edges carry x, depth, u and v with 8 fraction bits; spans and the
// depth buffer carry depth, u and v with 10; the tunnel grid is interpolated with 6.
inline constexpr int EDGE_FRACTION_BITS = 8;
inline constexpr int SPAN_FRACTION_BITS = 10;
inline constexpr int TUNNEL_FRACTION_BITS = 6;

inline constexpr int32_t PROJECTION_DISTANCE = 256;  // points are seen from 256 units along the view axis
inline constexpr int PRESENT_FIRST_ROW = 20;         // the 200-row frame's first row on the 240-row display

// The embedded object table: vertex count, face count, format flag (1: u, v with every vertex),
// the vertices (x, y, z at twice their size, then u, v) and the faces (three indices each).
inline constexpr int OBJECT_TABLE_INTS = 1608;

struct Vertex {
    int32_t x, y, z, u, v;
};
struct ScreenVertex {
    int32_t sx, sy;  // pixel column and row, may lie off screen
    int32_t depth;   // view-space z plus the projection offset; larger is farther
};
struct Face {
    int32_t index0, index1, index2;
    const Texture32* texture;
};
struct Camera {
    int32_t home_x, home_y, home_z;
    int32_t eye_x, eye_y, eye_z;
    int32_t target_x, target_y, target_z;
    float angle_x, angle_y, angle_z;  // radians
};
struct Object3D {
    int32_t has_uv;
    int32_t vertex_count;
    int32_t face_count;
    Vertex* vertices;
    Vertex* transformed;
    ScreenVertex* screen;
    Face* faces;
    int32_t centre_x, centre_y;
    int32_t depth_offset;
    float angle_x, angle_y, angle_z;
    int32_t render_mode;
    Camera* camera;
};

// Entry (L, c) = (L * c) >> 6: channel value c darkened by L / 64.
struct ShadeTable {
    uint8_t entries[64 * 256];
};

inline constexpr int TUNNEL_GRID_COLUMNS = 41;
inline constexpr int TUNNEL_GRID_ROWS = 26;
struct TunnelGrid {
    int32_t u[TUNNEL_GRID_COLUMNS * TUNNEL_GRID_ROWS];      // row * 41 + column
    int32_t v[TUNNEL_GRID_COLUMNS * TUNNEL_GRID_ROWS];
    int32_t shade[TUNNEL_GRID_COLUMNS * TUNNEL_GRID_ROWS];
};

extern Object3D object3d;
extern Camera camera;
extern ShadeTable shade_table;
extern ZBuffer zbuffer;
extern TunnelGrid tunnel_grid;

// ---- Loading ----
const int32_t* object_table();     // the embedded table
std::size_t object_table_size();  // its length in int32
// Builds the shade table and fills object3d and camera from the table, every face mapped with
// texture. Returns false when an array cannot be allocated (nothing stays allocated then).
bool load_object(const int32_t* table,  // the object table: counts, flag, vertices, faces
                 Texture32* texture);   // storage the faces refer to; filled later by the scene
// Entry (L, c) = (L * c) >> 6 for L 0-63, c 0-255.
void build_shade_table();
// Allocates the object's arrays and reads counts, vertices (x, y, z halved, ties to even; u, v as
// stored) and faces. Returns false when an allocation fails.
bool parse_object_table(Object3D& object,      // filled
                        const int32_t* table); // the object table
// Centre (view_width / 2, view_height / 2), no own rotation, and the camera at (0, 0, -256) aimed at the origin.
void setup_object(Object3D& object);  // set up in place
// Releases the arrays load_object allocated.
void unload_object();
// Releases the four arrays of `object` (any of them may be null) and nulls them.
void release_object_arrays(Object3D& object);

// ---- Transform and projection ----
struct Point3 {
    int32_t x, y, z;
};
// Rotation by ax about x, then ay about y, then az about z, each applied to the result of the one before:
//   about x: y' = y cos a + z sin a, z' = z cos a - y sin a
//   about y: x' = x cos a + z sin a, z' = z cos a - x sin a
//   about z: x' = x cos a - y sin a, y' = x sin a + y cos a
// Sines and cosines are double precision.
// Translates the point, then rotates it, rounding to integers (ties to even) after each axis.
Point3 rotate_point(Point3 point,  // object units
                    float ax,      // angle about x, radians
                    float ay,      // angle about y, radians
                    float az,      // angle about z, radians
                    int32_t tx,    // translation added before the rotation, object units
                    int32_t ty,
                    int32_t tz);
// The same without translation or rounding, about x by -ax, each coordinate stored as float after its axis.
void rotate_direction(float direction[3],  // x, y, z, rotated in place (any length)
                      float ax,            // angle about x, radians (applied as -ax)
                      float ay,            // angle about y, radians
                      float az);           // angle about z, radians
// The sines and cosines of one set of angles, to rotate many points by them.
struct Rotation {
    double sin_x, cos_x, sin_y, cos_y, sin_z, cos_z;
};
Rotation make_rotation(float ax,   // angle about x, radians
                       float ay,   // angle about y, radians
                       float az);  // angle about z, radians
// Translates by (tx, ty, tz), then rotates, rounding to integers (ties to even) after each axis.
Point3 rotate_point(const Rotation& rotation,  // sines and cosines of the three angles
                    Point3 point,              // object units
                    int32_t tx,                // translation added first, object units
                    int32_t ty,
                    int32_t tz);
// Rotates by the rotation's own angles; rotate_direction above passes -ax.
void rotate_direction(const Rotation& rotation,  // sines and cosines of the three angles
                      float direction[3]);       // x, y, z, rotated in place
// transformed[i] = vertices[i] turned by the object's angles, then translated by the camera's target
// and turned by the camera's angles.
void transform_object(Object3D& object);  // reads vertices and the camera, writes transformed
// With d = z + depth_offset + 256: sx = centre_x + x * 256 / (d | 1), sy likewise (truncating), depth = d.
void project_object(Object3D& object);  // reads transformed, writes screen (pixels; depth in object units)
// The eye becomes the home turned by the accumulated orbit angles; then the view is aimed from it.
void update_camera(Camera& camera,  // eye and view angles rewritten; home and target read
                   float ox,        // accumulated orbit angle about x, radians
                   float oy,        // about y, radians
                   float oz);       // about z, radians
// Derives the view angles angle_x and angle_y from the direction from the eye to the target.
void aim_camera(Camera& camera);  // angle_x, angle_y rewritten from eye and target

// ---- Rasterizer ----
struct Corner {
    int32_t x, y, z, u, v;
};
// Draws every face in table order, once the object is loaded with texture coordinates.
void draw_object(const Object3D& object,  // projected: screen and vertices' u, v are read
                 Frame32& frame);         // drawn into, with zbuffer
// Affine texture mapping with a depth test that passes only when strictly nearer. Covers rows y0 to
// y2 - 1 and, on each, columns xl to xr - 1 between the edges; column 0 and rows outside 0 to 199
// are never written.
void draw_textured_triangle(Corner corner0,  // x, y pixels; z object depth units; u, v texels
                            Corner corner1,
                            Corner corner2,
                            const Texture32& texture,  // texels, 8-bit wrapped u, v
                            Frame32& frame);           // drawn into; zbuffer tested and written
// Every depth becomes ZBUFFER_FAR.
void clear_zbuffer();
// Every depth draw_object can have written for the object as it is projected now becomes
// ZBUFFER_FAR (the rows and columns its vertices span); with every other depth already ZBUFFER_FAR, as
// clear_zbuffer.
void clear_zbuffer_under(const Object3D& object);  // projected: screen's rows are read

// ---- Tunnel and 32-bit output ----
// Traces the 41 x 26 grid's rays from the target to the wall of a radius-256 cylinder around z
// (u along it, v around it, shade from the distance), then fills the frame from the grid.
void render_tunnel_background(int32_t target_x,  // ray origin, object units (the camera's target)
                              int32_t target_y,
                              int32_t target_z,
                              float ax,            // view angle about x, radians (rays turn by -ax)
                              float ay,            // view angle about y, radians
                              float az,            // view angle about z, radians
                              const Texture32& texture,  // texels, 16-bit wrapped index
                              Frame32& frame);           // bytes 0-2 of every pixel written
// The grid half of render_tunnel_background: tunnel_grid traced, no pixel written.
void trace_tunnel_grid(int32_t target_x, int32_t target_y, int32_t target_z, float ax, float ay, float az);
// Keeps round(|atan2(y, x)| * 256 / 3.1415), the tunnel's v, for the integer wall points where
// rays from a target on the axis meet the wall, so that render_tunnel_background need not call
// atan2 for them; it computes every other point. reset_wall_angle_table empties it again.
void build_wall_angle_table();
void reset_wall_angle_table();
// Interpolates the grid over 8 x 8 cells and writes bytes 0 to 2 of every pixel, each the texel's
// byte c darkened to the pixel's level L as shade_table's entry (L, c) = (L * c) >> 6 (computed,
// not looked up); byte 3 is kept.
void draw_tunnel_grid(const TunnelGrid& grid,     // u, v in texels, shade a level 0-63
                      const Texture32& texture,   // texels
                      Frame32& frame);            // output
// Writes display rows 20 to 219 of the 320 x 240 RGB565 display at `display`: byte 0 of each
// pixel to red, byte 1 to green, byte 2 to blue, each cut to its field's top bits.
void present_frame32(const Frame32& frame,  // the 320 x 200 picture
                     uint16_t* display);    // the display's first pixel; 640 bytes a row

// ---- Straight to RGB565 ----
// A texture's texels as present_frame32 turns pixels into RGB565.
void convert_texture_565(const Texture32& texture,  // texels
                         Texture565& target);       // every texel written
// draw_tunnel_grid followed by present_frame32 in one pass: the same RGB565 words.
void draw_tunnel_grid_565(const TunnelGrid& grid,   // as draw_tunnel_grid
                          const Texture32& texture,  // texels
                          uint16_t* picture);        // 320 x 200 words, 640 bytes a row
// draw_object followed by present_frame32 for the pixels it draws: the same depth tests and
// writes, each drawn pixel the RGB565 word of its texel. Every face is drawn with `texture`, the
// RGB565 form of the one texture the loader maps all faces to.
void draw_object_565(const Object3D& object,     // as draw_object
                     const Texture565& texture,  // texels
                     uint16_t* picture);         // 320 x 200 words; zbuffer tested and written

// Puts the module's static state back as it is at program start (zeros).
void reset_object3d_state();

}  // namespace tesmarak
