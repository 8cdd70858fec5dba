// The module engine the player schedules: it turns a module image into ticks of audio, one at a
// time. The player keeps everything around it (the sync byte, the queue of ticks rendered ahead,
// the timer thread, the device's pull, the fade), so another engine is one file that defines
// make_module_engine. Tests put a scripted engine in its place with player_set_engine_maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tesmarak {

// One tick as the engine played it.
struct EngineTick {
    const int16_t* audio = nullptr;  // interleaved stereo frames, valid until the next tick or release
    std::size_t frames = 0;          // 0 once the song has ended
    int order = 0;                   // order position of the tick
    int pattern = 0, row = 0;        // pattern and row it plays
    bool row_start = false;          // the first tick of that row
};

// One module at a time; an engine is used by one thread at a time.
class ModuleEngine {
public:
    virtual ~ModuleEngine() = default;
    // Loads a module image whose samples are decoded (music/module_reader.h); false when the
    // engine refuses it. A module loaded before is released first.
    virtual bool load(const uint8_t* image) = 0;
    // Starts playing at `rate` frames a second from order position `order`; on a module started
    // before and not yet played (started ahead of time), only moves to `order`. False on failure.
    virtual bool start(int rate, int order) = 0;
    // Plays the next tick.
    virtual EngineTick play_tick() = 0;
    // The length of one pass through the song, in seconds.
    virtual double song_seconds() = 0;
    // Stops playing and releases the module.
    virtual void release() = 0;
};

// The engine the build plays modules with (xmp_engine.cpp).
std::unique_ptr<ModuleEngine> make_module_engine();

// Where the player takes the engine of each module load from; null puts make_module_engine back.
// Set before a load, never while a module is being prepared or plays.
using ModuleEngineMaker = std::unique_ptr<ModuleEngine> (*)();
void player_set_engine_maker(ModuleEngineMaker maker);

}  // namespace tesmarak
