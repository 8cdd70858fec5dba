// The emulated machine's time, in frames of 48 kHz audio since the machine was reset.
// One emulated 60 Hz refresh lasts exactly 800 of them.
//
// Live: the host's steady clock; waiting sleeps. Virtual: time stands still until someone waits,
// and a wait moves it forward at once, so a run on the virtual clock is fully deterministic.
#pragma once

#include <cstdint>

namespace tesmarak {

inline constexpr int64_t CLOCK_RATE = 48000;          // time units per second
inline constexpr int64_t REFRESH_RATE = 60;           // emulated refreshes a second
inline constexpr int64_t REFRESH_PERIOD = CLOCK_RATE / REFRESH_RATE;  // 800: one emulated refresh

enum class ClockMode { LIVE, VIRTUAL_TIME };

void clock_reset(ClockMode mode);  // time 0 is now
ClockMode clock_mode();
int64_t clock_now();
void clock_wait_until(int64_t time);  // live: sleeps until then; virtual: time becomes max(now, time)

// Virtual to live, going on from the time it has reached: a run fast-forwarded on the virtual
// clock and then played in real time.
void clock_go_live();
// Live: the time stands while held (waits wait with it) and goes on from there when let go.
void clock_hold(bool held);

}  // namespace tesmarak
