// The reply bytes that wait to be written, summed over every tablet of the program, and the
// requests of the tablets' lanes that run at once. A request of a lane runs only with a
// turn, of which there are a few for all tablets, and none is handed out while the sum is
// over the budget: what runs when the budget fills adds at most a turn's reply each, so the
// sum stays within the budget plus one reply per turn (and the small replies of the long
// requests that run). Turns go in the order asked, first to the tablets with nothing
// outstanding, then to those whose replies still wait. A tablet whose reply has made no
// progress for the stall limit while the sum is over the budget is closed, and its bytes
// given back, so the tablets that read are answered whatever the others do.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qor {

inline constexpr std::size_t kReplyBudgetBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kLaneTurns = 8;
inline constexpr std::chrono::seconds kStalledWriteLimit{5};

class ReplyBudget : public std::enable_shared_from_this<ReplyBudget> {
public:
    class Turn;

    // Told, on the thread that gave bytes or a turn back, that it may go on.
    class Waiter {
    public:
        virtual ~Waiter() = default;
        virtual void budget_freed() = 0;
        // The turn it asked for; one it does not use, it lets go.
        virtual void turn_granted(std::shared_ptr<Turn> turn) = 0;
    };

    // A turn to run one request; given back once, at the latest when destroyed.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<ReplyBudget> budget) : budget_(std::move(budget)) {}
        ~Turn() { give(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        void give();

    private:
        std::shared_ptr<ReplyBudget> budget_;
    };

    explicit ReplyBudget(std::size_t limit = kReplyBudgetBytes, std::size_t turns = kLaneTurns)
        : limit_(limit), turns_(turns) {}

    void add(std::size_t bytes);
    // Gives bytes back; once the sum is within the budget, every reader that waits is told,
    // once, and free turns go to those who asked for one.
    void release(std::size_t bytes);
    // The same, telling no waiter: for a connection torn down with its I/O.
    void forget(std::size_t bytes);

    // True when the sum is over the budget: `waiter` is then told when it no longer is.
    bool wait(std::weak_ptr<Waiter> waiter);
    // A turn, or none while the sum is over the budget, every turn is taken or others asked
    // first: `waiter` is then granted one in its turn. `clear`: it has nothing outstanding.
    std::shared_ptr<Turn> take_turn(std::weak_ptr<Waiter> waiter, bool clear);
    bool over() const;
    // A tablet closed because its reply made no progress while the sum was over the budget.
    void count_closed();

    std::size_t waiting() const;
    std::size_t peak() const;        // the largest sum so far
    std::size_t added() const;       // every byte added so far
    std::size_t most_turns() const;  // the most turns taken at once so far
    std::size_t closed() const;      // tablets closed so far
    std::size_t waiters() const;     // sessions waiting to be told
    std::size_t limit() const { return limit_; }

private:
    struct Freed {
        std::vector<std::weak_ptr<Waiter>> readers;
        std::vector<std::shared_ptr<Waiter>> granted;  // their turns taken
    };

    void give_turn();
    // What is within the budget again: the waiting readers, and turns for those who asked.
    Freed freed();
    void tell(const Freed& freed);

    const std::size_t limit_;
    const std::size_t turns_;
    mutable std::mutex mutex_;
    std::size_t waiting_ = 0;
    std::size_t peak_ = 0;
    std::size_t added_ = 0;
    std::size_t taken_ = 0;
    std::size_t most_taken_ = 0;
    std::size_t closed_ = 0;
    std::vector<std::weak_ptr<Waiter>> readers_;
    std::deque<std::weak_ptr<Waiter>> clear_;  // asked for a turn, with nothing outstanding
    std::deque<std::weak_ptr<Waiter>> owing_;  // asked for a turn, with replies waiting
};

}  // namespace qor
