// The render threads: a small pool, made once, over which the renderers split a frame's rows into
// bands. Every band writes only its own pixels and grid entries and reads nothing another band
// of the same call writes, so a frame is the same bits whatever the number of threads.
#pragma once

#include <memory>
#include <type_traits>

namespace tesmarak {

inline constexpr int MAX_RENDER_THREADS = 64;

// Sets how many threads render a frame, the calling thread included; 1, the default, renders
// everything on the caller and starts no thread. Values are clamped to 1..MAX_RENDER_THREADS and
// to the processors the process may run on (its affinity), and to 1 where the build has no
// threads: more threads than processors only take turns. Call it between frames, from the thread
// that renders them.
void set_render_threads(int count);
int render_threads();
// The most set_render_threads gives now: MAX_RENDER_THREADS, or the processors the process may
// run on when fewer, or 1 without threads.
int render_thread_limit();

// The body of a banded loop: items begin .. end - 1.
using BandBody = void (*)(int begin, int end, void* user);

// Runs body over the items 0 .. count - 1, split into bands of `grain` items (the last one may be
// shorter) shared among the render threads; returns when every band is done. With one thread
// the body is called once for the whole range. Not reentrant: a body must not call it again.
void run_bands(int count, int grain, BandBody body, void* user);

// run_bands with a callable taking (begin, end); it is called by reference, nothing is copied.
template <typename F>
void for_each_band(int count, int grain, F&& f) {
    using Body = std::remove_reference_t<F>;
    run_bands(count, grain, [](int begin, int end, void* user) { (*static_cast<Body*>(user))(begin, end); },
              const_cast<void*>(static_cast<const void*>(std::addressof(f))));
}

}  // namespace tesmarak
