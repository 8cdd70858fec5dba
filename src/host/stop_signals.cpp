#include "host/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace tesmarak {
namespace {

std::atomic<int> signals_seen{0};
std::atomic<bool> request_taken{false};
static_assert(std::atomic<int>::is_always_lock_free);  // safe to use in a signal handler

// Every signal after the first ends the process at once, as if no handler were installed,
// however far the shutdown the first one started has got: the run may be stuck where it never
// looks at the request, and a user who asks twice means it.
void on_signal(int number) {
    if (signals_seen.fetch_add(1) > 0) {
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
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

bool take_stop_request() { return signals_seen.load() > 0 && !request_taken.exchange(true); }

bool stop_requested() { return signals_seen.load() > 0; }

}  // namespace tesmarak
