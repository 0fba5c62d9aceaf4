/*
 * Pins down the clock interface that timed waits rely on. A ManualClock stands still until advance
 * is called, and await_waiters lets a test hold back until a thread is really waiting. A plain
 * wait answers true when woken before its deadline and false once the deadline is reached; the
 * predicate form answers the predicate's value.
 */
#include "platform/clock.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace qor {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenAdvanced) {
    ManualClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(600s);
    EXPECT_EQ(clock.now() - start, 600s);
}

TEST(ManualClock, WaiterSleepsUntilItsDeadlineIsReached) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    // Counts the returns that came before the deadline; the loop ends at the first false.
    std::atomic<int> wakes = 0;
    std::atomic<bool> timed_out = false;
    const auto deadline = clock.now() + 900s;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        while (clock.wait_until(lock, cv, deadline)) ++wakes;
        timed_out = true;
    });
    clock.await_waiters(1);
    // One second short of the 900 s deadline, so the waiter must not finish yet.
    clock.advance(899s);
    // The waiter woke, saw its deadline ahead and waits again.
    while (wakes == 0) std::this_thread::yield();
    clock.await_waiters(1);
    EXPECT_FALSE(timed_out);
    clock.advance(1s);
    waiter.join();
    EXPECT_TRUE(timed_out);
}

TEST(ManualClock, PredicateWaitEndsOnNotifyWithoutTimeMoving) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    bool result = false;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        result = clock.wait_until(lock, cv, clock.now() + 20s, [&] { return ready; });
    });
    clock.await_waiters(1);
    {
        // The flag changes under the mutex the waiter checks it with. Otherwise the notify could
        // fall between its check and its sleep and be lost.
        std::lock_guard lock(mutex);
        ready = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(ManualClock, PastDeadlineAndSleep) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    // A deadline equal to now counts as reached. Nobody advances the clock here, so a wait that
    // slept would never return.
    EXPECT_FALSE(clock.wait_until(lock, cv, clock.now()));
    EXPECT_FALSE(clock.wait_until(lock, cv, clock.now(), [] { return false; }));
    lock.unlock();

    std::thread sleeper([&] { clock.sleep_for(5s); });
    clock.await_waiters(1);
    clock.advance(5s);
    sleeper.join();  // returns: the sleep saw its end
}

TEST(SteadyClock, PastDeadlineReturnsAtOnce) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(steady_clock().wait_until(lock, cv, steady_clock().now() - 1s));
}

}  // namespace
}  // namespace qor
