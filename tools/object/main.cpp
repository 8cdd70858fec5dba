// Writes the object table (and an OBJ of it for viewing) into the given folder, by default
// the source tree's assets/. Run it again after changing object_mesh.cpp and commit both files.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/object/object_mesh.h"

namespace {
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : TESMARAK_ASSETS_DIR;
    const std::vector<int32_t> table = tesmarak::object_mesh::generate_object_table();
    if (!write_file(folder + "/object_table.bin", tesmarak::object_mesh::table_bytes(table)) ||
        !write_file(folder + "/object.obj", tesmarak::object_mesh::table_obj(table))) {
        std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
