// The object's records, the shade table and the one-time loader.
#include <cstring>

#include "common/exact.h"
#include "content/content.h"
#include "object3d/object3d.h"
#include "pc/pc.h"

extern const unsigned char object_table_data[];
extern const std::size_t object_table_data_size;

namespace tesmarak {

Object3D object3d;
Camera camera;
ShadeTable shade_table;
ZBuffer zbuffer;
TunnelGrid tunnel_grid;

namespace {

// The embedded table is little-endian int32; decode it once into aligned storage.
struct DecodedTable {
    int32_t values[OBJECT_TABLE_INTS];
    std::size_t count;
};

// The result is zero-filled first, so entries past count read as 0 when the embedded data is
// shorter than the array; a trailing group of fewer than four bytes is dropped.
DecodedTable decode_embedded_table() {
    DecodedTable table{};
    table.count = object_table_data_size / 4;
    if (table.count > OBJECT_TABLE_INTS) table.count = OBJECT_TABLE_INTS;
    for (std::size_t i = 0; i < table.count; ++i) {
        const unsigned char* b = object_table_data + 4 * i;
        // Each byte is widened to unsigned before its shift, so a top byte of 128 or more never
        // shifts into a signed int's sign bit. Bytes 00 FF FF FF give 0xFFFFFF00, which is -256.
        const uint32_t word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        table.values[i] = static_cast<int32_t>(word);
    }
    return table;
}

// Stored coordinates are twice their size: halve in floating point, ties to even.
int32_t halve(int32_t stored) { return round_to_int(static_cast<double>(stored) * 0.5); }

template <typename T>
T* allocate_array(int32_t count) {
    // At least one entry, so that an empty table is not taken for a failed allocation.
    const std::size_t n = count > 1 ? static_cast<std::size_t>(count) : 1;
    void* block = dos_malloc(n * sizeof(T));
    return static_cast<T*>(block);
}

}  // namespace

const int32_t* object_table() {
    // Decoded on the first call and kept until the program ends, so the returned pointer stays
    // valid across unload_object and reset_object3d_state.
    static const DecodedTable table = decode_embedded_table();
    return table.values;
}

std::size_t object_table_size() {
    return object_table_data_size / 4;
}

void build_shade_table() {
    for (int32_t level = 0; level < 64; ++level)
        for (int32_t c = 0; c < 256; ++c)
            shade_table.entries[level * 256 + c] = static_cast<uint8_t>((level * c) >> 6);
}

void release_object_arrays(Object3D& object) {
    dos_free(object.vertices);
    dos_free(object.transformed);
    dos_free(object.screen);
    dos_free(object.faces);
    object.vertices = nullptr;
    object.transformed = nullptr;
    object.screen = nullptr;
    object.faces = nullptr;
}

// The table must hold 3 + 5 * vertices + 3 * faces values when its flag is 1, and 3 + 3 * vertices
// + 3 * faces otherwise. The array pointers are overwritten without being freed, so the object
// must own no arrays on entry.
bool parse_object_table(Object3D& object, const int32_t* table) {
    object.vertex_count = table[0];
    object.face_count = table[1];
    object.has_uv = table[2];

    object.vertices = allocate_array<Vertex>(object.vertex_count);
    object.transformed = allocate_array<Vertex>(object.vertex_count);
    object.screen = allocate_array<ScreenVertex>(object.vertex_count);
    object.faces = allocate_array<Face>(object.face_count);
    if (!object.vertices || !object.transformed || !object.screen || !object.faces) {
        release_object_arrays(object);
        return false;
    }

    // Running read position, starting past the three header values; it must advance by exactly
    // what each record holds, or all later vertices and faces are misread.
    std::size_t k = 3;
    for (int32_t i = 0; i < object.vertex_count; ++i) {
        Vertex& vertex = object.vertices[i];
        // A stored 5 is 2.5 and becomes 2, while 7 is 3.5 and becomes 4.
        vertex.x = halve(table[k]);
        vertex.y = halve(table[k + 1]);
        vertex.z = halve(table[k + 2]);
        k += 3;
        vertex.u = 0;
        vertex.v = 0;
        if (object.has_uv == 1) {
            vertex.u = table[k];
            vertex.v = table[k + 1];
            k += 2;
        }
        object.transformed[i] = Vertex{};
        object.screen[i] = ScreenVertex{};
    }
    for (int32_t i = 0; i < object.face_count; ++i) {
        // The texture stays null until load_object sets it; draw_object dereferences it for each
        // face.
        object.faces[i] = Face{table[k], table[k + 1], table[k + 2], nullptr};
        k += 3;
    }
    return true;
}

void setup_object(Object3D& object) {
    object.centre_x = div_trunc(view_width, 2);
    object.centre_y = div_trunc(view_height, 2);
    object.render_mode = 0;
    object.depth_offset = 0;
    object.angle_x = 0.0f;
    object.angle_y = 0.0f;
    object.angle_z = 0.0f;

    object.camera = &camera;
    camera.home_x = 0;
    camera.home_y = 0;
    camera.home_z = -256;
    camera.eye_x = 0;
    camera.eye_y = 0;
    camera.eye_z = -256;
    camera.target_x = 0;
    camera.target_y = 0;
    camera.target_z = 0;
    camera.angle_z = 0.0f;
    // Comes last because the angles are derived from the eye and target set above.
    aim_camera(camera);
}

bool load_object(const int32_t* table, Texture32* texture) {
    build_shade_table();
    build_wall_angle_table();
    if (!parse_object_table(object3d, table)) return false;
    setup_object(object3d);
    // Must follow setup_object, which sets the mode to 0, a mode in which draw_faces draws
    // nothing.
    object3d.render_mode = RENDER_MODE_TEXTURED;
    for (int32_t i = 0; i < object3d.face_count; ++i) object3d.faces[i].texture = texture;
    // Only the home moves here: the eye stays at z -256, with the angles aimed from there, until
    // update_camera derives it from the home.
    camera.home_z = 570;
    return true;
}

void unload_object() { release_object_arrays(object3d); }

void reset_object3d_state() {
    // The arrays go first, since clearing object3d would lose the only pointers to them.
    unload_object();
    object3d = Object3D{};
    camera = Camera{};
    std::memset(&shade_table, 0, sizeof shade_table);
    std::memset(&zbuffer, 0, sizeof zbuffer);
    std::memset(&tunnel_grid, 0, sizeof tunnel_grid);
    reset_wall_angle_table();
}

}  // namespace tesmarak
