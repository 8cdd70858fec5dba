// The page's host: the whole demo on the emulated clock, as a capture runs it, with the page
// pacing it. Each picture goes to the page (widened to RGBA) and the page holds the demo until
// the sound it has played, or the wall clock when it plays silently, is within a short lead of the
// next refresh; the page shows each picture when its refresh comes, at most one per display
// refresh. The music's audio goes to the page's sound worklet; Esc comes from the page's keys.
//
// The demo's loop blocks as on the original machine; the wait for the page yields to the browser
// through Asyncify, so the demo's code needs no change and no thread.
#include <emscripten.h>

#include <cstdint>
#include <memory>

#include "host/gentle_flashes.h"
#include "host/host.h"
#include "pc/machine.h"
#include "scenes/scenes.h"

namespace {

using namespace tesmarak;

uint8_t rgba[SCREEN_PIXELS * 4];
int keys_waiting = 0;  // set by the page when it has queued a key
// The gentler-flash filter while the page has it on; made anew each time it is turned on.
std::unique_ptr<GentleFlashes> gentle;
Frame16 gentle_shown;

// The page's side, in page.js: tesmarakPage.picture(...), .pace(...), .audio(...), .nextKey().
EM_JS(void, js_picture, (const uint8_t* pixels, int refresh, int scene), {
    tesmarakPage.picture(HEAPU8.subarray(pixels, pixels + 320 * 240 * 4), refresh, scene);
});
EM_ASYNC_JS(void, js_pace, (int refresh), {
    await tesmarakPage.pace(refresh);
});
EM_JS(void, js_audio, (const int16_t* samples, int frames), {
    tesmarakPage.audio(HEAP16.subarray(samples >> 1, (samples >> 1) + frames * 2));
});
EM_JS(int, js_next_key, (), {
    return tesmarakPage.nextKey();
});

// Each field widened to 8 bits by repeating its top bits (31 becomes 255), as the captures do.
void widen(const Frame16& picture) {
    for (int i = 0; i < SCREEN_PIXELS; ++i) {
        const unsigned p = picture.pixels[i];
        const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        rgba[4 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
        rgba[4 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        rgba[4 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        rgba[4 * i + 3] = 255;
    }
}

void picture(const Frame16& p, int64_t refresh, int scene, void*) {
    if (gentle) {
        gentle_flashes(*gentle, p, gentle_shown);
        widen(gentle_shown);
    } else {
        widen(p);
    }
    js_picture(rgba, static_cast<int>(refresh), scene);
    js_pace(static_cast<int>(refresh));
}

void audio(int64_t, const int16_t* samples, std::size_t frames, void*) {
    js_audio(samples, static_cast<int>(frames));
}

void pump(void*) {
    if (keys_waiting == 0) return;
    keys_waiting = 0;
    for (int key = js_next_key(); key >= 0; key = js_next_key()) machine_key(static_cast<uint8_t>(key));
}

}  // namespace

extern "C" {

// Where the page flags a queued key.
EMSCRIPTEN_KEEPALIVE int* web_key_flag() { return &keys_waiting; }

// The scene table, for the page's chapters: the number of scenes, and the name of scene n (1 to
// that number; null outside it).
EMSCRIPTEN_KEEPALIVE int web_scene_count() { return scene_count(); }
EMSCRIPTEN_KEEPALIVE const char* web_scene_name(int number) { return scene_name(number); }

// The gentler-flash mode on (1) or off (0), before or while the demo plays.
EMSCRIPTEN_KEEPALIVE void web_set_gentle_flashes(int on) {
    if (!on) {
        gentle.reset();
    } else if (!gentle) {
        gentle = std::make_unique<GentleFlashes>();
    }
}

// Runs the demo to its end or Esc; the page awaits it.
EMSCRIPTEN_KEEPALIVE void web_play() {
    Host host;
    host.picture = picture;
    host.audio = audio;
    host.pump = pump;
    if (gentle) gentle = std::make_unique<GentleFlashes>();  // a new run starts afresh
    run_demo_with_host(host);
}

}  // extern "C"
