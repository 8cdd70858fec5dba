// The stand-in PC's screen and keyboard on SDL2: a window showing the 320 x 240 display scaled
// by the largest whole factor that fits (4:3 kept), Alt+Enter and F11 for full screen, keys
// turned into set-1 scan codes, closing the window taken as Esc.
#pragma once

#include <string>

#include "pc/machine.h"

namespace tesmarak {

struct SdlHostOptions {
    int scale = 3;  // initial window size in multiples of 320 x 240
    bool fullscreen = false;
};

// Opens the window. False, with SDL's reason in `error`, when there is no display to open it on.
bool sdl_host_open(const SdlHostOptions& options, std::string& error);
// Shows a 320 x 240 picture in the window; it stays there for redrawing and F12.
void sdl_host_show(const Frame16& picture);
// Handles the window's pending events: keys go to port 0x60 (machine_key), closing the window is
// Esc, the window's own keys (full screen, F12) stay here.
void sdl_host_pump();
// The window's X11 id (0 when not on X11), for tests that look at it from outside.
unsigned long sdl_host_x11_window();
bool sdl_host_fullscreen();
void sdl_host_close();

// The set-1 scan code of an SDL scancode: the code, 0xE000 | code for extended keys, 0 for keys
// the PC keyboard does not have.
unsigned set1_scan_code(int sdl_scancode);

}  // namespace tesmarak
