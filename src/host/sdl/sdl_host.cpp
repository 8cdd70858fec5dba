#include "host/sdl/sdl_host.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/os.h"
#include "host/overlay.h"
#include "host/png_writer.h"
#include "host/sdl/sdl_audio.h"
#include "player/player.h"

namespace tesmarak {
namespace {

constexpr uint8_t EXTENDED_PREFIX = 0xE0;  // sent before the code of an extended key

struct SdlHost {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool fullscreen = false;
    Frame16 picture{};  // the last picture shown, for redrawing
    bool toggle_keys[SDL_NUM_SCANCODES] = {};  // held keys that toggled full screen
    // The overlay: the state line until overlay_until (and while paused or seeking), the keys
    // while help is on; what was last drawn, to redraw when it changes between pictures.
    std::chrono::steady_clock::time_point overlay_until{};
    bool help = false;
    std::vector<std::string> drawn_lines;
    SDL_Texture* overlay = nullptr;
    int overlay_width = 0, overlay_height = 0;
    double song_seconds = 0;  // the demo's length, once known
};

// Null while no host is open. The hooks and the public functions check this; redraw,
// toggle_fullscreen, save_screenshot and send_key's caller rely on it having been checked.
SdlHost* host = nullptr;

std::vector<std::string> overlay_lines() {
    const HostState state = host_state();
    const bool state_line = host->help || state.paused || state.seeking ||
                            std::chrono::steady_clock::now() < host->overlay_until;
    std::vector<std::string> lines;
    if (host->help) lines = overlay_help_lines();
    if (state_line) {
        const double seconds = player_song_seconds();
        if (seconds > 0) host->song_seconds = seconds;
        if (!lines.empty()) lines.emplace_back();
        lines.push_back(overlay_state_line(state, host->song_seconds, sdl_audio_volume(), sdl_audio_muted()));
    }
    return lines;
}

// The overlay over the picture's place, in the picture's own pixels scaled as it is: white text
// on a dark translucent box, the keys centred, the state line alone at the bottom left.
void draw_overlay(const SDL_Rect& target) {
    host->drawn_lines = overlay_lines();
    if (host->drawn_lines.empty()) return;
    const OverlayMask mask = render_overlay(host->drawn_lines);
    if (host->overlay == nullptr || host->overlay_width != mask.width || host->overlay_height != mask.height) {
        if (host->overlay != nullptr) SDL_DestroyTexture(host->overlay);
        host->overlay = SDL_CreateTexture(host->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          mask.width, mask.height);
        if (host->overlay == nullptr) return;
        SDL_SetTextureBlendMode(host->overlay, SDL_BLENDMODE_BLEND);
        host->overlay_width = mask.width;
        host->overlay_height = mask.height;
    }
    std::vector<uint32_t> argb(mask.pixels.size());
    for (std::size_t i = 0; i < argb.size(); ++i) argb[i] = mask.pixels[i] != 0 ? 0xFFFFFFFFu : 0xB0000000u;
    SDL_UpdateTexture(host->overlay, nullptr, argb.data(), mask.width * 4);
    const double scale = static_cast<double>(target.w) / SCREEN_WIDTH;
    const int w = std::min(target.w, static_cast<int>(mask.width * scale));
    const int h = std::min(target.h, static_cast<int>(mask.height * scale));
    const int margin = static_cast<int>(4 * scale);
    SDL_Rect place{target.x + margin, target.y + target.h - h - margin, w, h};
    if (host->help) place = SDL_Rect{target.x + (target.w - w) / 2, target.y + (target.h - h) / 2, w, h};
    SDL_RenderCopy(host->renderer, host->overlay, nullptr, &place);
}

void redraw() {
    SDL_UpdateTexture(host->texture, nullptr, host->picture.pixels, SCREEN_WIDTH * 2);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(host->renderer, &width, &height);
    // The largest whole factor that fits; below 1x the picture is shrunk with its aspect kept.
    const int factor = std::min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT);
    SDL_Rect target;
    if (factor >= 1) {
        target.w = SCREEN_WIDTH * factor;
        target.h = SCREEN_HEIGHT * factor;
    } else if (width * SCREEN_HEIGHT < height * SCREEN_WIDTH) {
        target.w = width;
        target.h = width * SCREEN_HEIGHT / SCREEN_WIDTH;
    } else {
        target.w = height * SCREEN_WIDTH / SCREEN_HEIGHT;
        target.h = height;
    }
    target.x = (width - target.w) / 2;
    target.y = (height - target.h) / 2;
    SDL_SetRenderDrawColor(host->renderer, 0, 0, 0, 255);
    SDL_RenderClear(host->renderer);
    SDL_RenderCopy(host->renderer, host->texture, nullptr, &target);
    draw_overlay(target);
    SDL_RenderPresent(host->renderer);
}

// After an action: the state line shows for OVERLAY_SECONDS.
void show_state() {
    host->overlay_until = std::chrono::steady_clock::now() + std::chrono::seconds(OVERLAY_SECONDS);
}

void show(const Frame16& picture) {
    if (host == nullptr) return;
    host->picture = picture;
    redraw();
}

void toggle_fullscreen() {
    host->fullscreen = !host->fullscreen;
    // This mode keeps the desktop's resolution, so redraw does the scaling and the display does
    // not switch modes.
    SDL_SetWindowFullscreen(host->window, host->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_ShowCursor(host->fullscreen ? SDL_DISABLE : SDL_ENABLE);
    // The output size may have changed, so the last picture is fitted again without waiting for
    // the next show.
    redraw();
}

// The whole factor the window shows the picture at (1 when it is smaller than the picture).
int window_factor() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(host->renderer, &width, &height);
    return std::max(1, std::min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT));
}

// F12: the picture on the display into the first free tesmarak-screenshot-NNN.png of the current
// directory, named on stderr, at 320 x 240 or (Shift+F12) at the window's scale.
void save_screenshot(int scale) {
    for (int n = 1; n < 10000; ++n) {
        char name[40];
        std::snprintf(name, sizeof name, "tesmarak-screenshot-%03d.png", n);
        // An existing name, a link too (dangling or not), is taken: the next number is tried.
        if (path_kind(name) != PathKind::MISSING) continue;
        std::string error;
        if (write_new_png(name, host->picture, scale, error)) {
            std::fprintf(stderr, "tesmarak: screenshot saved to %s\n", name);
        } else {
            std::fprintf(stderr, "tesmarak: no screenshot: %s\n", error.c_str());
        }
        return;
    }
    std::fprintf(stderr, "tesmarak: no screenshot: no free tesmarak-screenshot-NNN.png name is left\n");
}

// The viewer's controls; true when the key is one of them, whose state line then shows.
bool control_key(const SDL_Keysym& k, bool repeat) {
    switch (k.scancode) {
        case SDL_SCANCODE_SPACE:
            if (!repeat) host_pause(!host_state().paused);
            break;
        case SDL_SCANCODE_RIGHT:
        case SDL_SCANCODE_PAGEDOWN:
            if (!repeat) host_seek(host_next_scene());
            break;
        case SDL_SCANCODE_LEFT:
        case SDL_SCANCODE_PAGEUP:
            if (!repeat) host_seek(host_previous_scene());
            break;
        case SDL_SCANCODE_HOME:
            if (!repeat) host_seek(DemoMoment{1, 0});
            break;
        case SDL_SCANCODE_M:
            if (!repeat) sdl_audio_set_muted(!sdl_audio_muted());
            break;
        case SDL_SCANCODE_KP_PLUS:
        case SDL_SCANCODE_EQUALS:  // + is Shift and = on most layouts
            sdl_audio_set_volume(sdl_audio_volume() + VOLUME_STEP);
            break;
        case SDL_SCANCODE_KP_MINUS:
        case SDL_SCANCODE_MINUS:
            sdl_audio_set_volume(sdl_audio_volume() - VOLUME_STEP);
            break;
        case SDL_SCANCODE_H:
        case SDL_SCANCODE_F1:
            if (!repeat) host->help = !host->help;
            break;
        default: return false;
    }
    show_state();
    return true;
}

void send_key(const SDL_KeyboardEvent& key) {
    const unsigned code = set1_scan_code(key.keysym.scancode);
    // Keys without a set 1 code never reach the machine.
    if (code == 0) return;
    const uint8_t release = key.type == SDL_KEYUP ? SCAN_RELEASE : 0;
    // The prefix goes ahead of the press and of the release alike. The up arrow, 0xE048, is sent
    // as 0xE0 and then 0x48, with SCAN_RELEASE added to the second byte when the key goes up.
    if (code & 0xE000) machine_key(EXTENDED_PREFIX);
    machine_key(static_cast<uint8_t>((code & 0x7F) | release));
}

void pump() {
    if (host == nullptr) return;
    // Between pictures (paused, seeking, or a state line that has timed out) the overlay is
    // redrawn when its text changes.
    if (overlay_lines() != host->drawn_lines) redraw();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT: host_end_run(); break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    host_end_run();
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    redraw();
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const SDL_Keysym& k = event.key.keysym;
                if (k.scancode < 0 || k.scancode >= SDL_NUM_SCANCODES) break;
                bool& toggle_key = host->toggle_keys[k.scancode];
                if (event.type == SDL_KEYDOWN) {
                    const bool toggle = k.scancode == SDL_SCANCODE_F11 ||
                                        ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) &&
                                         (k.mod & KMOD_ALT));
                    if (toggle) {
                        if (!event.key.repeat) toggle_fullscreen();
                        toggle_key = true;
                    } else if (k.scancode == SDL_SCANCODE_F12) {
                        if (!event.key.repeat) save_screenshot((k.mod & KMOD_SHIFT) ? window_factor() : 1);
                        toggle_key = true;  // a host key, like the toggles
                    } else if (control_key(k, event.key.repeat != 0)) {
                        toggle_key = true;
                    } else if (k.scancode == SDL_SCANCODE_ESCAPE) {
                        if (!event.key.repeat) host_end_run();  // paused or not
                    } else if (!event.key.repeat) {
                        send_key(event.key);
                    }
                } else if (toggle_key) {
                    toggle_key = false;  // the release of a toggle stays with the host too
                } else {
                    send_key(event.key);
                }
                break;
            }
            default: break;
        }
    }
}

// Starts SDL's video on a driver that can show a window. Without SDL_VIDEODRIVER or a Wayland
// display, only X11, the console's KMS and Windows' own are tried (those this SDL has): SDL's own
// order would probe Wayland (which prints its complaint) and end on drivers that show nothing.
bool init_video(std::string& error) {
    // The program has its own main (SDL_MAIN_HANDLED, no SDL2main): SDL is told it may start.
    SDL_SetMainReady();
    const bool chosen = SDL_getenv("SDL_VIDEODRIVER") != nullptr || SDL_getenv("WAYLAND_DISPLAY") != nullptr;
    if (chosen) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = SDL_GetError();
            return false;
        }
        const std::string driver = SDL_GetCurrentVideoDriver();
        if ((driver == "offscreen" || driver == "dummy") && SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            error = "SDL found only its " + driver + " driver";
            return false;
        }
        return true;
    }
    for (const char* driver : {"x11", "kmsdrm", "windows"}) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    }
    error = "no X11 display (DISPLAY is not set or cannot be opened) and no console display";
    return false;
}

}  // namespace

// SDL's video brings in the system's D-Bus library, which keeps a buffer to process exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// A suppressed leak is no finding: keep the program's stderr free of the suppression report.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Maps SDL's key positions to PC scan code set 1, with 0xE0 in the high byte for extended keys and
// 0 for keys not listed. Positions do not depend on the layout: on a French keyboard the key
// labelled A sits where Q is on a US one and gives 0x10.
unsigned set1_scan_code(int sdl_scancode) {
    switch (static_cast<SDL_Scancode>(sdl_scancode)) {
        case SDL_SCANCODE_ESCAPE: return 0x01;
        case SDL_SCANCODE_1: return 0x02;
        case SDL_SCANCODE_2: return 0x03;
        case SDL_SCANCODE_3: return 0x04;
        case SDL_SCANCODE_4: return 0x05;
        case SDL_SCANCODE_5: return 0x06;
        case SDL_SCANCODE_6: return 0x07;
        case SDL_SCANCODE_7: return 0x08;
        case SDL_SCANCODE_8: return 0x09;
        case SDL_SCANCODE_9: return 0x0A;
        case SDL_SCANCODE_0: return 0x0B;
        case SDL_SCANCODE_MINUS: return 0x0C;
        case SDL_SCANCODE_EQUALS: return 0x0D;
        case SDL_SCANCODE_BACKSPACE: return 0x0E;
        case SDL_SCANCODE_TAB: return 0x0F;
        case SDL_SCANCODE_Q: return 0x10;
        case SDL_SCANCODE_W: return 0x11;
        case SDL_SCANCODE_E: return 0x12;
        case SDL_SCANCODE_R: return 0x13;
        case SDL_SCANCODE_T: return 0x14;
        case SDL_SCANCODE_Y: return 0x15;
        case SDL_SCANCODE_U: return 0x16;
        case SDL_SCANCODE_I: return 0x17;
        case SDL_SCANCODE_O: return 0x18;
        case SDL_SCANCODE_P: return 0x19;
        case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
        case SDL_SCANCODE_RETURN: return 0x1C;
        case SDL_SCANCODE_LCTRL: return 0x1D;
        case SDL_SCANCODE_A: return 0x1E;
        case SDL_SCANCODE_S: return 0x1F;
        case SDL_SCANCODE_D: return 0x20;
        case SDL_SCANCODE_F: return 0x21;
        case SDL_SCANCODE_G: return 0x22;
        case SDL_SCANCODE_H: return 0x23;
        case SDL_SCANCODE_J: return 0x24;
        case SDL_SCANCODE_K: return 0x25;
        case SDL_SCANCODE_L: return 0x26;
        case SDL_SCANCODE_SEMICOLON: return 0x27;
        case SDL_SCANCODE_APOSTROPHE: return 0x28;
        case SDL_SCANCODE_GRAVE: return 0x29;
        case SDL_SCANCODE_LSHIFT: return 0x2A;
        case SDL_SCANCODE_BACKSLASH: return 0x2B;
        case SDL_SCANCODE_Z: return 0x2C;
        case SDL_SCANCODE_X: return 0x2D;
        case SDL_SCANCODE_C: return 0x2E;
        case SDL_SCANCODE_V: return 0x2F;
        case SDL_SCANCODE_B: return 0x30;
        case SDL_SCANCODE_N: return 0x31;
        case SDL_SCANCODE_M: return 0x32;
        case SDL_SCANCODE_COMMA: return 0x33;
        case SDL_SCANCODE_PERIOD: return 0x34;
        case SDL_SCANCODE_SLASH: return 0x35;
        case SDL_SCANCODE_RSHIFT: return 0x36;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
        case SDL_SCANCODE_LALT: return 0x38;
        case SDL_SCANCODE_SPACE: return 0x39;
        case SDL_SCANCODE_CAPSLOCK: return 0x3A;
        case SDL_SCANCODE_F1: return 0x3B;
        case SDL_SCANCODE_F2: return 0x3C;
        case SDL_SCANCODE_F3: return 0x3D;
        case SDL_SCANCODE_F4: return 0x3E;
        case SDL_SCANCODE_F5: return 0x3F;
        case SDL_SCANCODE_F6: return 0x40;
        case SDL_SCANCODE_F7: return 0x41;
        case SDL_SCANCODE_F8: return 0x42;
        case SDL_SCANCODE_F9: return 0x43;
        case SDL_SCANCODE_F10: return 0x44;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 0x45;
        case SDL_SCANCODE_SCROLLLOCK: return 0x46;
        case SDL_SCANCODE_KP_7: return 0x47;
        case SDL_SCANCODE_KP_8: return 0x48;
        case SDL_SCANCODE_KP_9: return 0x49;
        case SDL_SCANCODE_KP_MINUS: return 0x4A;
        case SDL_SCANCODE_KP_4: return 0x4B;
        case SDL_SCANCODE_KP_5: return 0x4C;
        case SDL_SCANCODE_KP_6: return 0x4D;
        case SDL_SCANCODE_KP_PLUS: return 0x4E;
        case SDL_SCANCODE_KP_1: return 0x4F;
        case SDL_SCANCODE_KP_2: return 0x50;
        case SDL_SCANCODE_KP_3: return 0x51;
        case SDL_SCANCODE_KP_0: return 0x52;
        case SDL_SCANCODE_KP_PERIOD: return 0x53;
        // F11 and F12 do not follow F10's 0x44, because the codes after it belong to Num Lock,
        // Scroll Lock and the keypad.
        case SDL_SCANCODE_F11: return 0x57;
        case SDL_SCANCODE_F12: return 0x58;
        // From here on the low byte repeats the code of a key above, and only the prefix tells the
        // two apart: Enter is 0x1C, keypad Enter 0xE01C; keypad 7 is 0x47, Home 0xE047.
        case SDL_SCANCODE_KP_ENTER: return 0xE01C;
        case SDL_SCANCODE_RCTRL: return 0xE01D;
        case SDL_SCANCODE_KP_DIVIDE: return 0xE035;
        case SDL_SCANCODE_RALT: return 0xE038;
        case SDL_SCANCODE_HOME: return 0xE047;
        case SDL_SCANCODE_UP: return 0xE048;
        case SDL_SCANCODE_PAGEUP: return 0xE049;
        case SDL_SCANCODE_LEFT: return 0xE04B;
        case SDL_SCANCODE_RIGHT: return 0xE04D;
        case SDL_SCANCODE_END: return 0xE04F;
        case SDL_SCANCODE_DOWN: return 0xE050;
        case SDL_SCANCODE_PAGEDOWN: return 0xE051;
        case SDL_SCANCODE_INSERT: return 0xE052;
        case SDL_SCANCODE_DELETE: return 0xE053;
        default: return 0;
    }
}

bool sdl_host_open(const SdlHostOptions& options, std::string& error) {
    // A second call succeeds without doing anything, and its options are ignored.
    if (host != nullptr) return true;
    if (!init_video(error)) return false;
    // SDL reads this hint when a texture is made, so it must be set before SDL_CreateTexture.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // whole-pixel scaling, no smoothing
    host = new SdlHost;
    const int scale = std::max(options.scale, 1);
    // Hidden until the renderer exists: making one may destroy the window and make it again (for
    // a visual the renderer needs), which the viewer should not see flash by.
    host->window = SDL_CreateWindow("tesmarak", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, SCREEN_WIDTH * scale,
                                    SCREEN_HEIGHT * scale,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (host->window != nullptr) {
        // No vsync: the machine paces frames on its own 60 Hz clock.
        host->renderer = SDL_CreateRenderer(host->window, -1, SDL_RENDERER_ACCELERATED);
        // Without a usable graphics driver SDL can still draw in software.
        if (host->renderer == nullptr) host->renderer = SDL_CreateRenderer(host->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (host->renderer != nullptr) {
        host->texture = SDL_CreateTexture(host->renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                          SCREEN_WIDTH, SCREEN_HEIGHT);
    }
    // Each step above runs only if the one before it succeeded, so a missing texture stands for a
    // failure of any of them.
    if (host->texture == nullptr) {
        // Taken before the cleanup, whose SDL calls could replace the message.
        error = SDL_GetError();
        sdl_host_close();
        return false;
    }
    SDL_SetWindowMinimumSize(host->window, SCREEN_WIDTH / 2, SCREEN_HEIGHT / 2);
    SDL_ShowWindow(host->window);
    // The flag starts false, so one toggle enters full screen. It also redraws, which is why it
    // waits for the texture.
    if (options.fullscreen) toggle_fullscreen();
    // Gives the window defined content before the first call of show.
    redraw();
    return true;
}

void sdl_host_show(const Frame16& picture) { show(picture); }

void sdl_host_pump() { pump(); }

unsigned long sdl_host_x11_window() {
    if (host == nullptr) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!SDL_GetWindowWMInfo(host->window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
#else
    return 0;
#endif
}

bool sdl_host_fullscreen() { return host != nullptr && host->fullscreen; }

void sdl_host_close() {
    if (host == nullptr) return;
    if (host->overlay) SDL_DestroyTexture(host->overlay);
    if (host->texture) SDL_DestroyTexture(host->texture);
    if (host->renderer) SDL_DestroyRenderer(host->renderer);
    if (host->window) SDL_DestroyWindow(host->window);
    delete host;
    host = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace tesmarak
