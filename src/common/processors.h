// Whether the build has threads, and how many processors the process may run on.
#pragma once

#include <algorithm>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

// 0 where the build has no threads: the web edition built without its thread support.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define TESMARAK_HAVE_THREADS 0
#else
#define TESMARAK_HAVE_THREADS 1
#endif

namespace tesmarak {

// The processors the process may run on: its affinity (taskset narrows it), at least 1.
inline int usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tesmarak
