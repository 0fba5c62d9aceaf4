#include "platform/worker_pool.hpp"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qor {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it, and a count of jobs that reached it.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void await_arrivals(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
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

TEST(WorkerPool, GrowsSoWaitingJobsDoNotBlockOthers) {
    Gate gate;  // outlives the pool's threads
    WorkerPool pool;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.post([&] { gate.pass(); }));
    gate.await_arrivals(10);  // all ten wait at once: ten threads
    EXPECT_EQ(pool.thread_count(), 10u);
    gate.open();
}

TEST(WorkerPool, QueuesBeyondTheLimitAndFinishesOnDestruction) {
    Gate gate;
    std::atomic<int> done = 0;
    {
        WorkerPool pool(2);
        for (int i = 0; i < 5; ++i) {
            pool.post([&] {
                gate.pass();
                ++done;
            });
        }
        gate.await_arrivals(2);
        EXPECT_EQ(pool.thread_count(), 2u);
        EXPECT_EQ(gate.arrived(), 2);
        gate.open();
    }
    EXPECT_EQ(done, 5);
}

TEST(WorkerPool, IdleThreadsEndAfterTheIdleLimit) {
    ManualClock clock;
    Gate gate;
    WorkerPool pool(4, 30s, clock);
    for (int i = 0; i < 3; ++i) pool.post([&] { gate.pass(); });
    gate.await_arrivals(3);
    gate.open();
    clock.await_waiters(3);  // all idle, each with its idle deadline
    EXPECT_EQ(pool.idle_count(), 3u);
    clock.advance(30s);
    while (pool.thread_count() != 0) std::this_thread::yield();

    std::atomic<bool> ran = false;
    pool.post([&] { ran = true; });  // a new thread starts again
    while (!ran) std::this_thread::yield();
}

TEST(WorkerPool, AFailingJobLeavesThePoolWorking) {
    std::atomic<bool> ran = false;
    testing::internal::CaptureStderr();
    {
        WorkerPool pool(1);
        pool.post([] { throw std::runtime_error("kaputt"); });
        pool.post([&] { ran = true; });
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Auftrag abgebrochen: kaputt\n");
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qor
