// An X server for one test: Xvfb on a free display number, DISPLAY pointing at it while the
// test runs, and the few things a test does to a window from outside (as a user or a window
// manager would).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tesmarak::testing {

class Xvfb {
public:
    Xvfb();  // starts the server; fails the test loudly when it cannot
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0; }
    // Ends the server now, as when a user's X session goes away.
    void stop();
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string old_display_;
    bool had_display_ = false;
};

// 8-bit red, green, blue of every pixel of the window's width x height; empty on failure.
std::vector<unsigned char> window_pixels(unsigned long window, int width, int height);
// Sends the window manager's "close this window" message (WM_DELETE_WINDOW).
bool ask_window_to_close(unsigned long window);
// The program's visible window (its title "tesmarak"), looked for every 100 ms until it shows,
// `gave_up` says true (the program ended) or `attempts` looks found nothing; 0 when not found.
unsigned long find_program_window(const std::function<bool()>& gave_up, int attempts);
// Runs a shell command with DISPLAY set to the server; its exit status.
int run_command(const std::string& command);

}  // namespace tesmarak::testing
