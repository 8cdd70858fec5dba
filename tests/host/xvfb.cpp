/*
 * Starts a private X server for a test and acts on its windows from outside. The constructor picks
 * a display number, forks the server, waits for its socket and then sets DISPLAY, which the free
 * functions rely on: they open their own connection or run a child process that inherits the
 * variable. They therefore need a running server first. Destruction ends the server and puts the
 * environment back.
 */
#include "xvfb.h"

// gtest before Xlib, whose macros (None, Bool, ...) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tesmarak::testing {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Start may equal the length, after a trailing colon; substr accepts that position and gives
    // an empty entry.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Kept at file scope because an Xlib error handler gets no user pointer. Both this and the
// installed handler are process-wide, so captures must not overlap in several threads.
int x_error_code = 0;
int note_x_error(Display*, XErrorEvent* error) {
    x_error_code = error->error_code;
    return 0;
}

}  // namespace

Xvfb::Xvfb() {
    if (!find_program("Xvfb")) {
        ADD_FAILURE() << "Xvfb is not installed (Debian package xvfb); the host tests cannot run";
        return;
    }
    const char* old = std::getenv("DISPLAY");
    // Tells an unset DISPLAY from an empty one, so the destructor knows whether to restore or
    // remove it.
    had_display_ = old != nullptr;
    if (had_display_) old_display_ = old;
    // Display numbers from a spread-out start, so tests run in parallel rarely meet.
    const int first = 100 + static_cast<int>(::getpid() % 400);
    // Process 1234 starts at 100 + 34 = 134 and tries up to 173, stopping once pid_ is set.
    for (int n = first; n < first + 40 && pid_ < 0; ++n) {
        const std::string number = std::to_string(n);
        // Either file marks the number as taken, even if a dead server left it behind.
        if (exists("/tmp/.X11-unix/X" + number) || exists("/tmp/.X" + number + "-lock")) continue;
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server goes with the test, however it ends
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", (":" + number).c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when its socket appears; gone when another server took the number first.
        for (int wait = 0; wait < 100; ++wait) {
            int status = 0;
            // WNOHANG returns 0 while the child runs. Its exit is tested before the socket, which
            // might belong to the server that won the number. The whole wait is about 5 seconds at
            // most.
            if (::waitpid(child, &status, WNOHANG) == child) break;
            if (exists("/tmp/.X11-unix/X" + number)) {
                pid_ = child;
                display_ = ":" + number;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ < 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "Xvfb did not start on any free display number";
        return;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
}

void Xvfb::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // Makes a second call harmless, as when a test stops the server and the destructor follows.
    pid_ = -1;
}

Xvfb::~Xvfb() {
    stop();
    if (had_display_) {
        ::setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

std::vector<unsigned char> window_pixels(unsigned long window, int width, int height) {
    std::vector<unsigned char> rgb;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return rgb;
    // Only a mapped window of (at least) that size can be read; anything else is "not yet".
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.width < width || attributes.height < height) {
        XCloseDisplay(display);
        return rgb;
    }
    // A failed request is reported, not fatal: the caller tries again.
    x_error_code = 0;
    // Xlib's default handler would end the process on an error.
    XErrorHandler previous = XSetErrorHandler(note_x_error);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // Brings in any pending error while the temporary handler is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (x_error_code != 0 && image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
    }
    if (image != nullptr) {
        rgb.resize(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                unsigned char* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                // Masking and shifting by the mask's trailing zeros isolates a channel: with red
                // mask 0xFF0000, pixel 0x123456 gives 0x12.
                out[0] = static_cast<unsigned char>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
                out[1] = static_cast<unsigned char>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
                out[2] = static_cast<unsigned char>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

bool ask_window_to_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window. True
    // means only that the event was sent, not that the window closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell that exits with 3 gives 3; one killed by a signal, or never started, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned long find_program_window(const std::function<bool()>& gave_up, int attempts) {
    for (int attempt = 0; attempt < attempts && !gave_up(); ++attempt) {
        FILE* pipe = ::popen("xdotool search --onlyvisible --name '^tesmarak$' 2>/dev/null", "r");
        unsigned long id = 0;
        if (pipe != nullptr) {
            // Takes the first id printed; no match prints nothing and leaves 0, which means
            // another look.
            if (std::fscanf(pipe, "%lu", &id) != 1) id = 0;
            ::pclose(pipe);
        }
        if (id != 0) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace tesmarak::testing
