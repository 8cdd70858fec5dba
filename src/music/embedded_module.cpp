// The embedded song: the committed soundtrack, or a silent one-pattern module when the build
// has none.
#include "music/module_image.h"

#ifdef TESMARAK_HAVE_SOUNDTRACK
extern const unsigned char SOUNDTRACK_MXM[];
extern const std::size_t SOUNDTRACK_MXM_size;
#endif

namespace tesmarak {
namespace {

#ifndef TESMARAK_HAVE_SOUNDTRACK
const std::vector<uint8_t>& silent_module() {
    static const std::vector<uint8_t> image = [] {
        ModuleDescription d;
        d.orders = {0};
        d.channels = 1;
        d.patterns.resize(1);
        d.patterns[0].rows.resize(64);
        return write_module_image(d);
    }();
    return image;
}
#endif

}  // namespace

#ifdef TESMARAK_HAVE_SOUNDTRACK
const uint8_t* embedded_module_image() { return SOUNDTRACK_MXM; }
std::size_t module_image_size() { return SOUNDTRACK_MXM_size; }
#else
const uint8_t* embedded_module_image() { return silent_module().data(); }
std::size_t module_image_size() { return silent_module().size(); }
#endif

}  // namespace tesmarak
