/*
 * Keeps time in units of 1/48000 s from one of two sources: a count that moves only when someone
 * waits, or the steady clock measured from a movable origin. Holding replaces the clock reading
 * with a stored count, and letting go shifts the origin by the length of the pause. Going live
 * sets the origin back by the time already reached, so readings carry on from there.
 */
#include "pc/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tesmarak {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<ClockMode> current_mode{ClockMode::LIVE};
std::atomic<int64_t> virtual_now{0};
std::atomic<SteadyClock::rep> live_origin{SteadyClock::now().time_since_epoch().count()};
// While held, the steady clock's count at which the time stood (0: not held).
std::atomic<SteadyClock::rep> held_at{0};

int64_t live_now() {
    const SteadyClock::rep held = held_at.load();
    const SteadyClock::rep now = held != 0 ? held : SteadyClock::now().time_since_epoch().count();
    const auto elapsed = now - live_origin.load();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::duration(elapsed)).count();
    // Whole seconds and the remainder separately, so the product cannot overflow.
    return us / 1000000 * CLOCK_RATE + us % 1000000 * CLOCK_RATE / 1000000;
}

}  // namespace

void clock_reset(ClockMode mode) {
    current_mode = mode;
    virtual_now = 0;
    held_at = 0;
    live_origin = SteadyClock::now().time_since_epoch().count();
}

ClockMode clock_mode() { return current_mode; }

void clock_go_live() {
    if (current_mode == ClockMode::LIVE) return;
    const int64_t t = virtual_now.load();
    // Split like live_now against overflow: t = 48400 gives 1000000 + 400 * 1000000 / 48000 =
    // 1008333 us.
    const auto since = std::chrono::microseconds(t / CLOCK_RATE * 1000000 + t % CLOCK_RATE * 1000000 / CLOCK_RATE);
    live_origin = SteadyClock::now().time_since_epoch().count() -
                  std::chrono::duration_cast<SteadyClock::duration>(since).count();
    current_mode = ClockMode::LIVE;
}

void clock_hold(bool held) {
    if (current_mode != ClockMode::LIVE || held == (held_at.load() != 0)) return;
    const SteadyClock::rep now = SteadyClock::now().time_since_epoch().count();
    if (held) {
        held_at = now;
    } else {
        // A hold from count 500 to 800 moves the origin 300 later, so no time has passed.
        live_origin += now - held_at.load();
        held_at = 0;
    }
}

int64_t clock_now() { return current_mode == ClockMode::LIVE ? live_now() : virtual_now.load(); }

void clock_wait_until(int64_t time) {
    if (current_mode == ClockMode::VIRTUAL_TIME) {
        int64_t now = virtual_now.load();
        // A failed exchange reloads now, so time already moved past the target by another thread
        // is never set back.
        while (now < time && !virtual_now.compare_exchange_weak(now, time)) {
        }
        return;
    }
    for (;;) {
        const int64_t now = live_now();
        if (now >= time) return;
        // Round the remaining time up so one sleep is normally enough.
        std::this_thread::sleep_for(std::chrono::microseconds((time - now) * 1000000 / CLOCK_RATE + 1));
    }
}

}  // namespace tesmarak
