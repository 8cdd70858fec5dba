// How many processors the process may run on: its affinity (taskset narrows it), at least 1.
#pragma once

#include <algorithm>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace tesmarak {

inline int usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tesmarak
