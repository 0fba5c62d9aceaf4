#include "platform/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "../support/gate.hpp"
#include "../support/patience.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

using test::eventually;
using test::Gate;
using test::kPatience;

// Threads of this process as the system counts them: a pool thread that ended is gone from
// here before the pool joins it.
std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The count before a pool starts. A thread started and joined first makes a runtime that
// adds a thread of its own at the first thread's start (ThreadSanitizer) do so now.
std::size_t threads_before() {
    std::thread([] {}).join();
    return process_threads();
}

TEST(WorkerPool, GrowsSoWaitingJobsDoNotBlockOthers) {
    const std::size_t before = threads_before();
    Gate gate;  // outlives the pool's threads
    WorkerPool pool;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.post([&] { gate.pass(); }));
    EXPECT_TRUE(gate.await_arrivals(10, kPatience));  // all ten wait at once: ten threads
    EXPECT_EQ(process_threads(), before + 10);
    gate.open();
}

TEST(WorkerPool, QueuesBeyondTheLimitAndFinishesOnDestruction) {
    const std::size_t before = threads_before();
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
        EXPECT_TRUE(gate.await_arrivals(2, kPatience));
        EXPECT_EQ(process_threads(), before + 2);
        EXPECT_EQ(gate.arrived(), 2);
        gate.open();
    }
    EXPECT_EQ(done, 5);
}

TEST(WorkerPool, IdleThreadsEndAfterTheIdleLimit) {
    const std::size_t before = threads_before();
    ManualClock clock;
    Gate gate;
    WorkerPool pool(4, 30s, clock);
    for (int i = 0; i < 3; ++i) pool.post([&] { gate.pass(); });
    EXPECT_TRUE(gate.await_arrivals(3, kPatience));
    gate.open();
    clock.await_waiters(3);  // all idle, each with its idle deadline
    EXPECT_EQ(process_threads(), before + 3);
    clock.advance(30s);
    EXPECT_TRUE(eventually([&] { return process_threads() == before; }))
        << process_threads() << " threads, " << before << " before the pool";

    std::atomic<bool> ran = false;
    pool.post([&] { ran = true; });  // a new thread starts again
    EXPECT_TRUE(eventually([&] { return ran.load(); })) << "the job after the idle limit never ran";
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
