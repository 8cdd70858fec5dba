// The render pool: threads 1 .. n - 1 wait for a job and take bands from a shared counter; the
// calling thread takes bands too, then closes the job to latecomers and waits for the workers
// still inside it. A worker that wakes after the job was closed skips it, so a thread the system
// holds back never delays a frame whose bands are done. Workers spin for a while before they
// sleep, since a frame hands them several short jobs in quick succession; a thread that changes
// the job's state wakes sleepers through the kernel only when there are any. There are never more
// threads than processors the process may run on.
#include "parallel/parallel.h"

#include "common/processors.h"

#include <algorithm>

#if TESMARAK_HAVE_THREADS
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif
#endif

namespace tesmarak {

#if TESMARAK_HAVE_THREADS

namespace {

// How long a waiting thread polls before it sleeps: longer than the gaps between a frame's jobs
// and between frames, since waking a sleeping thread costs tens of microseconds. After the first
// PAUSE_TIME it yields its processor at each poll, so that on a busy machine a thread of the pool
// that was held back in the middle of a band gets to run instead of a thread that only waits.
constexpr std::chrono::microseconds SPIN_TIME{2000};
constexpr std::chrono::microseconds PAUSE_TIME{20};

inline void pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

struct Job {
    BandBody body = nullptr;
    void* user = nullptr;
    int count = 0;
    int grain = 1;
    std::atomic<int> next{0};  // the first item not yet taken
};

// The job's state in one 32-bit word, so that threads can sleep on it: its generation (bits 16-31,
// one more for each job and for the stop, wrapping), whether it is open to workers (bit 15) and
// how many workers are inside it (bits 0-14).
constexpr uint32_t OPEN = uint32_t{1} << 15;
constexpr uint32_t INSIDE_MASK = OPEN - 1;
constexpr uint32_t ONE_GENERATION = uint32_t{1} << 16;
inline uint32_t generation_of(uint32_t state) { return state >> 16; }

// Sleeping until a word changes, and waking its sleepers: the kernel's futex where there is one,
// its Windows counterpart there. Both compare the word and go to sleep as one step against a
// wake, so a wake after the state changed cannot be lost. (The standard library's atomic wait
// over winpthreads did lose one: every thread asleep with the job done.)
#if defined(__linux__)
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
void sleep_while(const std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void wake_all(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}
#elif defined(_WIN32)
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
void sleep_while(const std::atomic<uint32_t>& word, uint32_t seen) {
    WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &seen, sizeof seen, INFINITE);
}
void wake_all(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }
#else
void sleep_while(const std::atomic<uint32_t>& word, uint32_t seen) { word.wait(seen, std::memory_order_acquire); }
void wake_all(std::atomic<uint32_t>& word) { word.notify_all(); }
#endif

struct Pool {
    std::vector<std::thread> workers;
    Job job;
    std::atomic<uint32_t> state{0};
    std::atomic<int> sleepers{0};  // threads inside sleep_while or about to enter it
    std::atomic<bool> stopping{false};
    int threads = 1;
    ~Pool();  // stops and joins the workers, so the process can end while they exist
};

Pool& pool() {
    static Pool p;
    return p;
}

// Every change of the state that a thread may wait for goes through here: sequentially
// consistent with the sleepers' count, so either the waker sees a sleeper or the sleeper's futex
// sees the new state.
void wake_sleepers(Pool& p) {
    if (p.sleepers.load(std::memory_order_seq_cst) > 0) wake_all(p.state);
}

void take_bands(Job& job) {
    for (;;) {
        const int begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= job.count) return;
        job.body(begin, std::min(job.count, begin + job.grain), job.user);
    }
}

// Waits until the state differs from `seen` and returns it, spinning first.
uint32_t wait_change(Pool& p, uint32_t seen) {
    const auto start = std::chrono::steady_clock::now();
    bool yielding = false;
    for (int i = 1;; ++i) {
        const uint32_t now = p.state.load(std::memory_order_acquire);
        if (now != seen) return now;
        if (yielding) {
            std::this_thread::yield();
        } else {
            pause();
        }
        if (i % 64 == 0) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed > SPIN_TIME) break;
            yielding = elapsed > PAUSE_TIME;
        }
    }
    p.sleepers.fetch_add(1, std::memory_order_seq_cst);
    uint32_t now = p.state.load(std::memory_order_seq_cst);
    while (now == seen) {
        sleep_while(p.state, seen);
        now = p.state.load(std::memory_order_acquire);
    }
    p.sleepers.fetch_sub(1, std::memory_order_relaxed);
    return now;
}

// `seen` is the generation when the thread was made: a thread that starts late still sees every
// job and the stop that came after that.
void work(Pool& p, uint32_t seen) {
    uint32_t s = p.state.load(std::memory_order_acquire);
    for (;;) {
        while (generation_of(s) == seen) s = wait_change(p, s);
        seen = generation_of(s);
        if (p.stopping.load(std::memory_order_acquire)) return;
        // Enter the job only while it is open and still the one this worker woke for.
        bool entered = false;
        while ((s & OPEN) != 0 && generation_of(s) == seen) {
            if (p.state.compare_exchange_weak(s, s + 1, std::memory_order_seq_cst, std::memory_order_acquire)) {
                entered = true;
                break;
            }
        }
        if (!entered) continue;
        take_bands(p.job);
        s = p.state.fetch_sub(1, std::memory_order_seq_cst) - 1;
        wake_sleepers(p);
    }
}

void stop_workers(Pool& p) {
    if (p.workers.empty()) return;
    p.stopping.store(true, std::memory_order_release);
    p.state.fetch_add(ONE_GENERATION, std::memory_order_seq_cst);
    wake_sleepers(p);
    for (std::thread& t : p.workers) t.join();
    p.workers.clear();
    p.stopping.store(false, std::memory_order_release);
}

Pool::~Pool() { stop_workers(*this); }

}  // namespace

void set_render_threads(int count) {
    Pool& p = pool();
    const int n = std::clamp(count, 1, render_thread_limit());
    if (n == p.threads) return;
    stop_workers(p);
    const uint32_t now = generation_of(p.state.load(std::memory_order_acquire));
    // Where the system gives fewer threads (a limit on tasks or on memory), the frames render on
    // those it gave: the same bits on any number.
    try {
        p.workers.reserve(static_cast<std::size_t>(n - 1));
        for (int i = 1; i < n; ++i) p.workers.emplace_back(work, std::ref(p), now);
    } catch (const std::exception&) {
    }
    p.threads = static_cast<int>(p.workers.size()) + 1;
}

int render_threads() { return pool().threads; }
int render_thread_limit() { return std::min(MAX_RENDER_THREADS, usable_processors()); }

void run_bands(int count, int grain, BandBody body, void* user) {
    if (count <= 0) return;
    Pool& p = pool();
    grain = std::max(grain, 1);
    if (p.workers.empty() || count <= grain) {
        body(0, count, user);
        return;
    }
    // No worker is inside a job now and none can enter one: the job may be rewritten.
    Job& job = p.job;
    job.body = body;
    job.user = user;
    job.count = count;
    job.grain = grain;
    job.next.store(0, std::memory_order_relaxed);
    const uint32_t open = ((p.state.load(std::memory_order_relaxed) & ~INSIDE_MASK & ~OPEN) + ONE_GENERATION) | OPEN;
    p.state.store(open, std::memory_order_seq_cst);  // publishes the job
    wake_sleepers(p);
    take_bands(job);
    // Every band is taken; close the job and wait for the workers still drawing theirs.
    uint32_t s = p.state.fetch_and(~OPEN, std::memory_order_seq_cst) & ~OPEN;
    while ((s & INSIDE_MASK) != 0) s = wait_change(p, s);
}

#else  // no threads in this build

void set_render_threads(int) {}
int render_threads() { return 1; }
int render_thread_limit() { return 1; }
void run_bands(int count, int, BandBody body, void* user) {
    if (count > 0) body(0, count, user);
}

#endif

}  // namespace tesmarak
