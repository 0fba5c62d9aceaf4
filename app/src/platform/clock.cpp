#include "platform/clock.hpp"

#include <algorithm>

namespace qor {

void Clock::sleep_until(TimePoint deadline) {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    while (wait_until(lock, never, deadline)) {}
}

Clock::TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) {
    return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

ManualClock::ManualClock() : now_(TimePoint{} + std::chrono::hours(24)) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// The waiter registers while it holds its own mutex and keeps holding it until cv.wait
// releases it, and advance() takes that mutex before notifying: a wake-up cannot fall
// between the deadline check and the wait. A waiter leaves only when no advance() is
// notifying, so its mutex and condition variable outlive every use by advance().
bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) {
    Waiter self{lock.mutex(), &cv};
    {
        std::lock_guard guard(mutex_);
        if (now_ >= deadline) return false;
        waiters_.push_back(&self);
        changed_.notify_all();
    }
    cv.wait(lock);
    lock.unlock();
    bool in_time = false;
    {
        std::unique_lock guard(mutex_);
        std::erase(waiters_, &self);
        changed_.wait(guard, [&] { return notifying_ == 0; });
        in_time = now_ < deadline;
    }
    lock.lock();
    return in_time;
}

void ManualClock::advance(Duration step) {
    std::vector<Waiter*> woken;
    {
        std::lock_guard guard(mutex_);
        now_ += step;
        ++notifying_;
        woken = waiters_;
    }
    for (Waiter* waiter : woken) {
        {
            std::lock_guard hold(*waiter->mutex);
        }
        waiter->cv->notify_all();
    }
    std::lock_guard guard(mutex_);
    --notifying_;
    changed_.notify_all();
}

void ManualClock::await_waiters(std::size_t count) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return waiters_.size() >= count; });
}

}  // namespace qor
