// soundtrack_generate SONG OUT_DIR: reads the song source, synthesizes the instruments and
// writes OUT_DIR/soundtrack.mxm (the module image) and OUT_DIR/soundtrack.xm (the same song
// for a tracker, its instruments named). Run it with the committed song and assets/ to regenerate the assets.
#include <cstdio>
#include <fstream>
#include <string>

#include "music/module_writer.h"
#include "music/module_xm.h"
#include "soundtrack.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SONG OUT_DIR\n", argv[0]);
        return 2;
    }
    tesmarak::ModuleDescription description;
    std::string error;
    if (!tesmarak::soundtrack::build_soundtrack(argv[1], description, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> image = tesmarak::write_module_image(description);
    if (image.empty()) {
        std::fprintf(stderr, "the song breaks the module image's limits\n");
        return 1;
    }
    const std::vector<uint8_t> xm = tesmarak::soundtrack::soundtrack_xm(image);
    const std::string dir = argv[2];
    if (xm.empty() || !write_file(dir + "/soundtrack.mxm", image) || !write_file(dir + "/soundtrack.xm", xm)) {
        std::fprintf(stderr, "cannot write the outputs into %s\n", dir.c_str());
        return 1;
    }
    std::printf("soundtrack.mxm %zu bytes, soundtrack.xm %zu bytes, %zu patterns\n", image.size(), xm.size(),
                description.patterns.size());
    return 0;
}
