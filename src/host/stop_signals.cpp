#include "host/stop_signals.h"

#include <signal.h>

#include <atomic>

#include "host/os.h"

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
    catch_stop_signals(on_signal);
}

bool take_stop_request() { return signals_seen.load() > 0 && !request_taken.exchange(true); }

bool stop_requested() { return signals_seen.load() > 0; }

}  // namespace tesmarak
