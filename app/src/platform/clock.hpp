// The one seam through which every time-out reads time and waits.
//
// Waiting code reads the clock, computes a deadline and waits on its own condition
// variable through the clock: the steady clock waits for real, the manual clock wakes the
// waiter whenever a test advances it. Both clocks use steady_clock's time points.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace qor {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // One wait on `cv` (whose mutex `lock` holds) until it is notified or `deadline` has
    // come. Answers false when the deadline has come. May wake early: callers re-check
    // their condition, or use the predicate form.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline) = 0;

    // Waits until `done()` holds (true) or the deadline has come with it still false.
    template <class Predicate>
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    TimePoint deadline, Predicate done) {
        while (!done()) {
            if (!wait_until(lock, cv, deadline)) return done();
        }
        return true;
    }

    void sleep_until(TimePoint deadline);
    void sleep_for(Duration duration) { sleep_until(now() + duration); }
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    TimePoint deadline) override;
    using Clock::wait_until;
};

// The program's one steady clock.
Clock& steady_clock();

// A clock that moves only when told. Starts at a fixed point a day after the epoch.
// Thread-safe; advance() wakes every waiter so it re-checks its deadline.
class ManualClock final : public Clock {
public:
    ManualClock();

    TimePoint now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    TimePoint deadline) override;
    using Clock::wait_until;

    void advance(Duration step);

    // Blocks (in real time) until at least `count` threads wait on this clock, so a test
    // advances only once the waiter has taken its deadline.
    void await_waiters(std::size_t count);

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_;
    std::vector<Waiter*> waiters_;
    std::size_t notifying_ = 0;
};

}  // namespace qor
