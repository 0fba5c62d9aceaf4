#include "remote/reply_budget.hpp"

#include <algorithm>
#include <utility>

namespace qor {

void ReplyBudget::add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    waiting_ += bytes;
    added_ += bytes;
    peak_ = std::max(peak_, waiting_);
}

void ReplyBudget::release(std::size_t bytes) {
    std::vector<std::weak_ptr<Waiter>> freed;
    {
        std::lock_guard lock(mutex_);
        waiting_ -= std::min(bytes, waiting_);
        if (waiting_ <= limit_) freed.swap(waiters_);
    }
    for (const auto& weak : freed) {
        if (auto waiter = weak.lock()) waiter->budget_freed();
    }
}

void ReplyBudget::forget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    waiting_ -= std::min(bytes, waiting_);
}

bool ReplyBudget::wait(std::weak_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    if (waiting_ <= limit_) return false;
    waiters_.push_back(std::move(waiter));
    return true;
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

}  // namespace qor
