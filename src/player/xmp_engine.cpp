// The module engine on libxmp: the image becomes an XM module, played in FT2 mode one tick
// (one libxmp frame) at a time. The only file that includes libxmp.
#include <xmp.h>

#include <vector>

#include "music/module_xm.h"
#include "player/module_engine.h"
#include "player/player.h"

namespace tesmarak {
namespace {

class XmpEngine final : public ModuleEngine {
public:
    ~XmpEngine() override { release(); }

    bool load(const uint8_t* image) override {
        release();
        const std::vector<uint8_t> xm = mxm_to_xm(image);
        ctx_ = xmp_create_context();
        if (xmp_load_module_from_memory(ctx_, xm.data(), static_cast<long>(xm.size())) != 0) {
            xmp_free_context(ctx_);
            ctx_ = nullptr;
            return false;
        }
        return true;
    }

    // Setting the mode walks the whole song again (about a millisecond): a module started ahead
    // of time has that done before its music starts.
    bool start(int rate, int order) override {
        if (ctx_ == nullptr) return false;
        if (!started_) {
            if (xmp_start_player(ctx_, rate, 0) != 0) return false;
            xmp_set_player(ctx_, XMP_PLAYER_MODE, XMP_MODE_FT2);  // libxmp takes player settings only once started
            started_ = true;
        }
        if (order != 0) xmp_set_position(ctx_, order);
        return true;
    }

    EngineTick play_tick() override {
        xmp_play_frame(ctx_);
        xmp_frame_info fi;
        xmp_get_frame_info(ctx_, &fi);
        EngineTick t;
        t.audio = static_cast<const int16_t*>(fi.buffer);
        t.frames = static_cast<std::size_t>(fi.buffer_size / PLAYER_FRAME_BYTES);
        t.order = fi.pos;
        t.pattern = fi.pattern;
        t.row = fi.row;
        t.row_start = fi.frame == 0;
        return t;
    }

    double song_seconds() override {
        if (ctx_ == nullptr) return 0;
        xmp_module_info info;
        xmp_get_module_info(ctx_, &info);
        return info.seq_data[0].duration / 1000.0;
    }

    void release() override {
        if (ctx_ == nullptr) return;
        if (started_) xmp_end_player(ctx_);
        started_ = false;
        xmp_release_module(ctx_);
        xmp_free_context(ctx_);
        ctx_ = nullptr;
    }

private:
    xmp_context ctx_ = nullptr;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<ModuleEngine> make_module_engine() { return std::make_unique<XmpEngine>(); }

}  // namespace tesmarak
