// The render pool: every item of a banded loop is visited exactly once whatever the number of
// threads and the band size, the bands really are shared, and the pool can be remade at will.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "parallel/parallel.h"

namespace tesmarak {
namespace {

int processors() {
#if defined(__linux__)
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#else
    return static_cast<int>(std::thread::hardware_concurrency());
#endif
}

struct ThreadsGuard {
    ~ThreadsGuard() { set_render_threads(1); }
};

TEST(RenderPool, EveryItemOnceWhateverTheThreadsAndBands) {
    const ThreadsGuard guard;
    struct Case {
        int threads, count, grain;
    };
    const Case cases[] = {
        {1, 240, 8}, {2, 240, 8}, {4, 241, 8},   // a last band shorter than the others
        {4, 7, 16},                               // fewer items than one band
        {3, 1000, 1}, {8, 30, 4}, {4, 0, 4},      // nothing to do
        {4, 100, 0},                              // a band of at least one item
    };
    for (const Case& c : cases) {
        set_render_threads(c.threads);
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(std::max(c.count, 1)));
        std::atomic<int> calls{0};
        for_each_band(c.count, c.grain, [&](int begin, int end) {
            ++calls;
            EXPECT_LT(begin, end);
            for (int i = begin; i < end; ++i) ++visits[static_cast<std::size_t>(i)];
        });
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << c.threads << " " << c.count << " item " << i;
        if (c.threads == 1 && c.count > 0) {
            EXPECT_EQ(calls.load(), 1);  // one thread: the whole range at once
        }
        if (c.count == 0) {
            EXPECT_EQ(calls.load(), 0);
        }
    }
}

// Bands that take a while: with four threads more than one thread draws them.
TEST(RenderPool, BandsAreSharedAmongTheThreads) {
    if (processors() < 2) GTEST_SKIP() << "one processor";
    const ThreadsGuard guard;
    set_render_threads(4);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    for_each_band(64, 1, [&](int, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_GT(seen.size(), 1u);
}

TEST(RenderPool, ThreadCountIsClamped) {
    const ThreadsGuard guard;
    set_render_threads(0);
    EXPECT_EQ(render_threads(), 1);
    set_render_threads(-5);
    EXPECT_EQ(render_threads(), 1);
    set_render_threads(MAX_RENDER_THREADS + 100);
    EXPECT_EQ(render_threads(), std::min(MAX_RENDER_THREADS, processors()));
}

#if defined(__linux__)  // the process's processor set is Linux's
// Narrowed to fewer processors, the pool makes no more threads than it may run at once.
TEST(RenderPool, NoMoreThreadsThanProcessors) {
    const ThreadsGuard guard;
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    set_render_threads(8);
    const int narrowed = render_threads();
    ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
    EXPECT_EQ(1, narrowed);
    set_render_threads(8);
    EXPECT_EQ(std::min(8, processors()), render_threads());
}
#endif

// Remaking the pool right after a job, or before its threads have even started, neither hangs
// nor loses a band.
TEST(RenderPool, RemadeOverAndOver) {
    const ThreadsGuard guard;
    long total = 0;
    for (int n = 0; n < 300; ++n) {
        set_render_threads(1 + n % 5);
        std::atomic<long> sum{0};
        for_each_band(100, 3, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) sum += i;
        });
        total += sum;
    }
    EXPECT_EQ(total, 300L * 4950);
}

}  // namespace
}  // namespace tesmarak
