// A wake-up signal that a thread waiting in poll() watches beside its sockets: any thread
// raises it, the waiter clears it before it looks for the work that was announced. Only
// the first raise after a clear writes to the descriptor, so a busy waiter costs its
// senders no system call.
#pragma once

#include <atomic>

#include "platform/texts.hpp"

namespace qor {

class Wakeup {
public:
    // An event descriptor; the error is the system's text.
    static Outcome<Wakeup> create();

    Wakeup(Wakeup&& other) noexcept;
    Wakeup& operator=(Wakeup&& other) noexcept;
    ~Wakeup();

    // Makes the descriptor readable until the next clear(); never blocks. Work announced
    // before a raise is seen by the waiter after its next clear().
    void raise() const;
    void clear() const;

    int descriptor() const { return fd_; }

private:
    explicit Wakeup(int fd) : fd_(fd) {}
    int fd_ = -1;
    mutable std::atomic<bool> raised_{false};  // written to the descriptor, not yet cleared
};

}  // namespace qor
