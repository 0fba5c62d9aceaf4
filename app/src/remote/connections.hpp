// The stop signal of a running server: it closes every open connection and keeps new ones
// out; and the gate through which other threads reach a connection while the I/O runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qor {

// One open connection; stop() may be called from any thread and closes it soon.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void stop() = 0;
};

class Connections {
public:
    // Registers a connection; false (and it must close) once the server is stopped.
    bool add(std::weak_ptr<Connection> connection);

    // Stops every registered connection that is still open; later add() calls fail.
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::vector<std::weak_ptr<Connection>> open_;
};

// Threads outside the I/O (the worker pool, event emitters) hand work to a connection only
// through run(), which does nothing once the I/O is being torn down; so no connection is
// touched, or released, after its I/O context is gone.
class IoGate {
public:
    template <class F>
    void run(F&& work) {
        std::lock_guard lock(mutex_);
        if (open_) work();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
};

}  // namespace qor
