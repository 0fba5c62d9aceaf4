// The reply bytes that wait to be written, summed over every tablet of the program. Over the
// budget a tablet that has anything outstanding (a message read and not yet answered, a
// reply not yet written) is read no more and starts no request until the sum is back
// within the budget; a tablet with nothing outstanding is still read, one message at a
// time, so a tablet that reads its replies is answered whatever the others do. The sum
// thus stays within the budget plus, for each tablet, the replies of what it had running
// when the budget filled, or of the one message it was read after.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qor {

inline constexpr std::size_t kReplyBudgetBytes = 64 * 1024 * 1024;

class ReplyBudget {
public:
    // Told, on the thread that gave bytes back, that the sum is within the budget again.
    class Waiter {
    public:
        virtual ~Waiter() = default;
        virtual void budget_freed() = 0;
    };

    explicit ReplyBudget(std::size_t limit = kReplyBudgetBytes) : limit_(limit) {}

    void add(std::size_t bytes);
    // Gives bytes back; once the sum is within the budget, every waiter is told, once.
    void release(std::size_t bytes);
    // The same, telling no waiter: for a connection torn down with its I/O.
    void forget(std::size_t bytes);

    // True when the sum is over the budget: `waiter` is then told when it no longer is.
    bool wait(std::weak_ptr<Waiter> waiter);

    std::size_t waiting() const;
    std::size_t peak() const;   // the largest sum so far
    std::size_t added() const;  // every byte added so far
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t waiting_ = 0;
    std::size_t peak_ = 0;
    std::size_t added_ = 0;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace qor
