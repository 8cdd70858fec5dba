#include "host/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace tesmarak {
namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);  // safe to set in a signal handler

// A second signal while the first is still pending ends the process at once, as if no handler
// were installed: the run may be stuck where it never looks at the request.
void on_signal(int number) {
    if (stop_requested.exchange(true)) {
        signal(number, SIG_DFL);
        raise(number);
    }
}

}  // namespace

void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool take_stop_request() { return stop_requested.exchange(false); }

}  // namespace tesmarak
