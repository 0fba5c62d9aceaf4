/*
 * Holds weak references to the open connections under one lock, so that a living one is either
 * stopped by stop() or refused by add().
 */
#include "remote/connections.hpp"

#include <algorithm>

namespace qor {

bool Connections::add(std::weak_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    if (stopped()) return false;
    std::erase_if(open_, [](const auto& entry) { return entry.expired(); });
    open_.push_back(std::move(connection));
    return true;
}

void Connections::stop() {
    // The list is swapped out so that no connection's stop() runs under the lock.
    std::vector<std::weak_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true, std::memory_order_release);
        open.swap(open_);
    }
    for (const auto& entry : open) {
        if (auto connection = entry.lock()) connection->stop();
    }
}

}  // namespace qor
