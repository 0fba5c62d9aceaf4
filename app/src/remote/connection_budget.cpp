/*
 * Counts open connections against a limit and, when room is short, gives up the one that has
 * waited longest. admit() reserves the place under the mutex and hands out a Place, whose
 * destructor returns it. Between the two, a Place enters the waiting list through waiting() and
 * leaves it through served(). The State is shared by the budget and its places, so a Place may
 * outlive the budget.
 */
#include "remote/connection_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace qor {

struct ConnectionBudget::State {
    explicit State(ConnectionLimits limits) : limits(limits) {}

    // The longest waiting connection gives its place back at once and is stopped by the
    // caller, outside the lock; its socket closes soon after.
    std::weak_ptr<Connection> take_longest_waiting() {
        // Needs a non-empty list. The raw pointer is valid because a Place takes itself off the
        // list, under the same mutex, before it is gone.
        Place* place = waiting.front();
        waiting.pop_front();
        place->waiting_at_.reset();
        // Tells the destructor that this place was already given back, so `open` is not lowered
        // twice.
        place->counted_ = false;
        --open;
        return std::exchange(place->connection_, {});
    }

    const ConnectionLimits limits;
    mutable std::mutex mutex;
    std::size_t open = 0;
    std::list<Place*> waiting;  // longest waiting first
};

ConnectionLimits ConnectionLimits::under(std::size_t descriptor_limit) {
    const std::size_t reserve = std::max(kDescriptorReserve, descriptor_limit / 4);
    // A descriptor limit at or below the reserve still allows one connection, and the subtraction
    // cannot wrap around.
    const std::size_t open = descriptor_limit > reserve ? descriptor_limit - reserve : 1;
    // At least 1, because admit() with a waiting limit of 0 would take from an empty list.
    return {.open = open, .waiting = std::clamp<std::size_t>(open / 2, 1, kMaxWaitingConnections)};
}

ConnectionBudget::ConnectionBudget(ConnectionLimits limits)
    : state_(std::make_shared<State>(limits)) {}

std::unique_ptr<ConnectionBudget::Place> ConnectionBudget::admit() {
    std::vector<std::weak_ptr<Connection>> to_stop;
    {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        // Giving up a place here also lowers `open` below its limit, so the next check does not
        // take a second one. A refusal therefore means that the limit is reached and nobody is
        // waiting.
        if (s.waiting.size() >= s.limits.waiting) to_stop.push_back(s.take_longest_waiting());
        if (s.open >= s.limits.open) {
            if (s.waiting.empty()) return nullptr;
            to_stop.push_back(s.take_longest_waiting());
        }
        ++s.open;
    }
    // Stopped after the lock is released, so a Place that is served or destroyed meanwhile can
    // take the mutex. A connection that is already gone is skipped.
    for (const auto& weak : to_stop) {
        if (auto connection = weak.lock()) connection->stop();
    }
    return std::make_unique<Place>(state_);
}

std::size_t ConnectionBudget::open() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

std::size_t ConnectionBudget::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size();
}

const ConnectionLimits& ConnectionBudget::limits() const { return state_->limits; }

ConnectionBudget::Place::Place(std::shared_ptr<State> state) : state_(std::move(state)) {}

ConnectionBudget::Place::~Place() {
    std::lock_guard lock(state_->mutex);
    if (waiting_at_) state_->waiting.erase(*waiting_at_);
    if (counted_) --state_->open;
}

void ConnectionBudget::Place::waiting(std::weak_ptr<Connection> connection) {
    std::lock_guard lock(state_->mutex);
    // A place that was given up cannot queue again, and a repeated call keeps the earlier position
    // in the list.
    if (!counted_ || waiting_at_) return;
    connection_ = std::move(connection);
    waiting_at_ = state_->waiting.insert(state_->waiting.end(), this);
}

void ConnectionBudget::Place::served() {
    std::lock_guard lock(state_->mutex);
    // Also the case after the place was given up. A served connection stays counted in `open` but
    // can no longer be chosen to make room until it calls waiting() again, which puts it at the
    // end.
    if (!waiting_at_) return;
    state_->waiting.erase(*waiting_at_);
    waiting_at_.reset();
    connection_.reset();
}

}  // namespace qor
