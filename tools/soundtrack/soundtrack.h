// The soundtrack generator's core: the song source plus the synthesized instruments make the
// module description; the XM translation, its instruments named, is the song for a tracker, and
// libxmp renders it for the meters and for listening.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music/module_description.h"

namespace tesmarak::soundtrack {

inline constexpr int RENDER_RATE = 48000;  // the player's mixing rate, stereo 16-bit

// The module description of the song at `song_path` (its main file) with the ten instruments:
// linear table, delta-coded samples, every channel's initial panning centred. False with `error` set
// when the source cannot be read.
bool build_soundtrack(const std::string& song_path, ModuleDescription& description, std::string& error);

// The song for a tracker: the XM translation of the module image with each instrument and its
// sample named by INSTRUMENT_TITLES. Empty when the image is no module image.
std::vector<uint8_t> soundtrack_xm(const std::vector<uint8_t>& image);

// The instrument names of an XM module (trailing zeros and blanks dropped), in number order.
std::vector<std::string> xm_instrument_names(const std::vector<uint8_t>& xm);

// One tick of a rendering: where the song was and how many stereo frames it produced.
struct RenderedTick {
    int position = 0;  // order position
    int row = 0;
    int tick = 0;      // within the row
    int frames = 0;    // stereo sample frames of this tick
};

struct Rendering {
    std::vector<int16_t> pcm;          // interleaved left, right at RENDER_RATE
    std::vector<RenderedTick> ticks;   // one pass, in play order
};

// Plays one pass of an XM module with libxmp as the player mixes it (48 kHz stereo 16-bit,
// FastTracker 2 rules, other settings default). Channels whose bit is set in `muted` are
// silenced (for balancing the mix). False when libxmp cannot load it.
bool render_xm(const std::vector<uint8_t>& xm, Rendering& out, uint32_t muted = 0);

}  // namespace tesmarak::soundtrack
