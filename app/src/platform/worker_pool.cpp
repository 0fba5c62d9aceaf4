/*
 * Runs queued jobs in order on threads started on demand. post() queues a job under the mutex,
 * then starts or wakes a thread; run() is the loop of each thread. A thread that ends after idling
 * leaves its list position in finished_, and a later post() joins it through reap(). idle_ counts
 * the threads without a job, alive_ those that have not ended; both change only under the mutex.
 */
#include "platform/worker_pool.hpp"

#include <exception>

#include <fmt/format.h>

namespace qor {

WorkerPool::WorkerPool(std::size_t max_threads, Clock::Duration idle_limit, Clock& clock)
    : clock_(clock), max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

WorkerPool::~WorkerPool() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        // Joined from a local list after the lock is released, since the threads need the mutex to
        // drain the queue and end.
        threads.swap(threads_);
        finished_.clear();
    }
    for (std::thread& thread : threads) thread.join();
}

bool WorkerPool::post(Job job) {
    reap();
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // Idle threads take queued jobs first; a new one starts only when none is free.
    if (idle_ < jobs_.size() && alive_ < max_threads_) {
        // A starting thread counts as idle at once. Two quick posts to an empty pool thus compare
        // 0 < 1 and 1 < 2 and start two threads.
        ++alive_;
        ++idle_;
        threads_.emplace_front();
        // run() first waits for the mutex held here, so the handle is in the list before the
        // thread can report its end.
        auto self = threads_.begin();
        *self = std::thread([this, self] { run(self); });
    } else {
        wake_.notify_one();
    }
    return true;
}

void WorkerPool::run(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            const auto deadline = clock_.now() + idle_limit_;
            // False means the time ran out with no job and no stop; the lock is held from that
            // check until the counts drop, so no post() can count on this thread.
            if (!clock_.wait_until(lock, wake_, deadline,
                                   [&] { return !jobs_.empty() || stopping_; })) {
                break;
            }
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            fmt::print(stderr, "Auftrag abgebrochen: {}\n", e.what());
        } catch (...) {
            fmt::print(stderr, "Auftrag abgebrochen\n");
        }
        job = nullptr;  // its captures are released outside the lock
        lock.lock();
        ++idle_;
    }
    --idle_;
    --alive_;
    if (!stopping_) finished_.push_back(self);
}

void WorkerPool::reap() {
    std::list<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it : finished_) ended.splice(ended.end(), threads_, it);
        finished_.clear();
    }
    for (std::thread& thread : ended) thread.join();
}

}  // namespace qor
