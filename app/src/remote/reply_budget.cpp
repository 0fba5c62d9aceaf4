/*
 * Counts the reply bytes waiting and holds back readers and turn takers while they exceed the
 * limit. Whatever frees room or a turn picks the waiters to wake in freed() under the mutex, then
 * calls them through tell() after unlocking.
 */
#include "remote/reply_budget.hpp"

#include <algorithm>
#include <utility>

namespace qor {

// Emptying `budget_` first means a second give() does nothing, so a turn is counted back once.
void ReplyBudget::Turn::give() {
    if (auto budget = std::exchange(budget_, nullptr)) budget->give_turn();
}

void ReplyBudget::add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    waiting_ += bytes;
    added_ += bytes;
    peak_ = std::max(peak_, waiting_);
}

void ReplyBudget::release(std::size_t bytes) {
    Freed told;
    {
        std::lock_guard lock(mutex_);
        // Clamped because the count is unsigned: releasing 150 of 100 waiting bytes leaves 0
        // instead of wrapping.
        waiting_ -= std::min(bytes, waiting_);
        told = freed();
    }
    tell(told);
}

// Unlike release(), wakes nobody; those queued are considered at the next release() or
// give_turn().
void ReplyBudget::forget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    waiting_ -= std::min(bytes, waiting_);
}

// True means queued, with budget_freed() to follow. Test and queueing share one lock, so no
// release can slip between them.
bool ReplyBudget::wait(std::weak_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    if (waiting_ <= limit_) return false;
    readers_.push_back(std::move(waiter));
    return true;
}

std::shared_ptr<ReplyBudget::Turn> ReplyBudget::take_turn(std::weak_ptr<Waiter> waiter,
                                                          bool clear) {
    {
        std::lock_guard lock(mutex_);
        // A `clear` caller passes queued owing ones but not earlier clear ones; an owing caller
        // queues behind both. Null means the turn comes later through turn_granted().
        if (waiting_ > limit_ || taken_ >= turns_ || !clear_.empty() ||
            (!clear && !owing_.empty())) {
            (clear ? clear_ : owing_).push_back(std::move(waiter));
            return nullptr;
        }
        most_taken_ = std::max(most_taken_, ++taken_);
    }
    return std::make_shared<Turn>(shared_from_this());
}

void ReplyBudget::give_turn() {
    Freed told;
    {
        std::lock_guard lock(mutex_);
        --taken_;
        told = freed();
    }
    tell(told);
}

// The caller must hold `mutex_`. Turns are counted here, before their owners hear of them, so no
// newcomer can take them meanwhile. With 3 turns, 1 taken, an expired waiter and B in `clear_` and
// C in `owing_`, B and C are granted.
ReplyBudget::Freed ReplyBudget::freed() {
    Freed told;
    if (waiting_ > limit_) return told;
    told.readers.swap(readers_);
    while (taken_ < turns_ && (!clear_.empty() || !owing_.empty())) {
        auto& queue = clear_.empty() ? owing_ : clear_;
        auto waiter = queue.front().lock();
        queue.pop_front();
        if (!waiter) continue;
        most_taken_ = std::max(most_taken_, ++taken_);
        told.granted.push_back(std::move(waiter));
    }
    return told;
}

// Outside the lock: a turn let go at once comes back through give_turn.
void ReplyBudget::tell(const Freed& told) {
    for (const auto& weak : told.readers) {
        if (auto waiter = weak.lock()) waiter->budget_freed();
    }
    for (const auto& waiter : told.granted) {
        waiter->turn_granted(std::make_shared<Turn>(shared_from_this()));
    }
}

bool ReplyBudget::over() const {
    std::lock_guard lock(mutex_);
    return waiting_ > limit_;
}

void ReplyBudget::count_closed() {
    std::lock_guard lock(mutex_);
    ++closed_;
}

std::size_t ReplyBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t ReplyBudget::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::size_t ReplyBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t ReplyBudget::most_turns() const {
    std::lock_guard lock(mutex_);
    return most_taken_;
}

std::size_t ReplyBudget::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t ReplyBudget::waiters() const {
    std::lock_guard lock(mutex_);
    return readers_.size() + clear_.size() + owing_.size();
}

}  // namespace qor
