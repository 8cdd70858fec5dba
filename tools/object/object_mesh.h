// The demo's 3D object: a rounded body with three arms, as a closed triangle mesh in the
// object table format (counts, format flag 1, x y z u v per vertex with x y z at twice their
// size, three indices per face).
#pragma once

#include <cstdint>
#include <vector>

namespace tesmarak::object_mesh {

inline constexpr int VERTEX_COUNT = 147;
inline constexpr int FACE_COUNT = 2 * VERTEX_COUNT - 4;  // a closed genus-0 mesh

// The whole table, deterministic: the same ints on every run.
std::vector<int32_t> generate_object_table();

// The table as little-endian bytes, as committed under assets/.
std::vector<uint8_t> table_bytes(const std::vector<int32_t>& table);

// A Wavefront OBJ of the table (halved coordinates, u and v over 256) for viewing in other tools.
std::vector<uint8_t> table_obj(const std::vector<int32_t>& table);

}  // namespace tesmarak::object_mesh
