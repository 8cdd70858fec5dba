// The page's host: the whole demo on the emulated clock, as a capture runs it, with the page
// pacing it. Each picture goes to the page (widened to RGBA) and the page holds the demo until
// the sound it has played, or the wall clock when it plays silently, is within a short lead of the
// next refresh; the page shows each picture when its refresh comes, at most one per display
// refresh. The music's audio goes to the page's sound worklet. The page's controls (pause, seek,
// the chapters, the end) run inside the host's pump, on the demo's side, through the host's
// functions exported below.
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
int commands_waiting = 0;  // set by the page when it has queued a control
// The gentler-flash filter while the page has it on; made anew each time it is turned on.
std::unique_ptr<GentleFlashes> gentle;
Frame16 gentle_shown;

// The page's side, in page.js: tesmarakPage.picture(...), .pace(...), .audio(...), .commands(),
// .paused(), .seeking().
EM_JS(void, js_picture, (const uint8_t* pixels, int refresh, int scene), {
    tesmarakPage.picture(HEAPU8.subarray(pixels, pixels + 320 * 240 * 4), refresh, scene);
});
EM_ASYNC_JS(void, js_pace, (int refresh), {
    await tesmarakPage.pace(refresh);
});
EM_JS(void, js_audio, (double start, const int16_t* samples, int frames), {
    tesmarakPage.audio(start, HEAP16.subarray(samples >> 1, (samples >> 1) + frames * 2));
});
// Runs the controls the page has queued; they call the functions exported below.
EM_JS(void, js_commands, (), {
    tesmarakPage.commands();
});
// While paused: returns when the page has a control queued, or after a while.
EM_ASYNC_JS(void, js_paused, (), {
    await tesmarakPage.paused();
});
// While seeking: the browser's turn (input, the spinner).
EM_ASYNC_JS(void, js_seeking, (), {
    await tesmarakPage.seeking();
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

void audio(int64_t start, const int16_t* samples, std::size_t frames, void*) {
    js_audio(static_cast<double>(start), samples, static_cast<int>(frames));
}

// The host pumps while the demo runs, while it is paused (in a loop until it goes on) and every
// few tens of milliseconds while it seeks; the last two give the browser its turn.
void pump(void*) {
    if (commands_waiting != 0) {
        commands_waiting = 0;
        js_commands();
    }
    const HostState s = host_state();
    if (s.paused) {
        js_paused();
    } else if (s.seeking) {
        js_seeking();
    }
}

int state_words[5 + scene_count()];

}  // namespace

extern "C" {

// Where the page flags a queued control.
EMSCRIPTEN_KEEPALIVE int* web_command_flag() { return &commands_waiting; }

// The viewer's controls, called by the page's queued controls inside the host's pump. A moment
// is a scene (1 to the scene count) or, with scene 0, a refresh.
EMSCRIPTEN_KEEPALIVE void web_seek(int scene, int refresh) { host_seek(DemoMoment{scene, refresh}); }
EMSCRIPTEN_KEEPALIVE void web_pause(int paused) { host_pause(paused != 0); }
EMSCRIPTEN_KEEPALIVE void web_end_run() { host_end_run(); }
// Both return the scene sought (past the last: the run ends).
EMSCRIPTEN_KEEPALIVE int web_next_scene() {
    const DemoMoment m = host_next_scene();
    host_seek(m);
    return m.scene;
}
EMSCRIPTEN_KEEPALIVE int web_previous_scene() {
    const DemoMoment m = host_previous_scene();
    host_seek(m);
    return m.scene;
}
// The run's state as words: running, seeking, paused, the refresh and scene of the last picture,
// then the first refresh of each scene passed (-1 for one not yet passed).
EMSCRIPTEN_KEEPALIVE const int* web_state() {
    const HostState s = host_state();
    state_words[0] = s.running;
    state_words[1] = s.seeking;
    state_words[2] = s.paused;
    state_words[3] = static_cast<int>(s.refresh);
    state_words[4] = s.scene;
    for (int n = 1; n <= scene_count(); ++n) state_words[4 + n] = static_cast<int>(s.scene_starts[n]);
    return state_words;
}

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

// Runs the demo from a moment (scene 0 and refresh 0: the start) to its end or Esc; the page
// awaits it.
EMSCRIPTEN_KEEPALIVE void web_play(int scene, int refresh) {
    Host host;
    host.start = DemoMoment{scene, refresh};
    host.picture = picture;
    host.audio = audio;
    host.pump = pump;
    if (gentle) gentle = std::make_unique<GentleFlashes>();  // a new run starts afresh
    run_demo_with_host(host);
}

}  // extern "C"
