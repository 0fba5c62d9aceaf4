// Runs commands from the window and the tablets off the GTK and I/O threads.
//
// A command may wait for minutes, so the pool starts a thread whenever a job finds no idle
// one, up to a limit; beyond it jobs queue in order. A thread idle for `idle_limit` (read
// through the Clock) ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.hpp"

namespace qor {

class WorkerPool {
public:
    using Job = std::function<void()>;

    static constexpr std::size_t kDefaultMaxThreads = 64;
    static constexpr std::chrono::seconds kDefaultIdleLimit{30};

    explicit WorkerPool(std::size_t max_threads = kDefaultMaxThreads,
                        Clock::Duration idle_limit = kDefaultIdleLimit,
                        Clock& clock = steady_clock());

    // Stops taking jobs, lets the running and queued ones finish, joins every thread.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the job on a pool thread; false once the pool is shutting down. An exception
    // leaving a job is written to standard error and the thread goes on.
    bool post(Job job);

private:
    void run(std::list<std::thread>::iterator self);
    void reap();

    Clock& clock_;
    const std::size_t max_threads_;
    const Clock::Duration idle_limit_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::list<std::thread> threads_;
    std::vector<std::list<std::thread>::iterator> finished_;
    std::size_t alive_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace qor
