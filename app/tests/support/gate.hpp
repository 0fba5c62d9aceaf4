// A gate that threads wait at until the test opens it, with a count of the threads that
// reached it: for holding a job, a callback or an emitter at a known point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace qor::test {

class Gate {
public:
    // Counts the caller as arrived, then waits until the gate is open.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Success once `count` callers have arrived; after `within`, how many had.
    testing::AssertionResult await_arrivals(int count, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, within, [&] { return arrived_ >= count; })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << arrived_ << " of " << count << " arrived";
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace qor::test
