/*
 * Passes named events on to the listeners registered at that moment. add and remove change the
 * list under the mutex; emit copies it under the same mutex and calls the copies after releasing
 * it.
 */
#include "platform/event_sink.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

namespace qor {

std::size_t FanOutSink::add(Listener listener) {
    std::lock_guard lock(mutex_);
    const std::size_t id = next_id_++;
    listeners_.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

void FanOutSink::remove(std::size_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void FanOutSink::emit(std::string_view name, std::string_view payload) {
    // The shared pointers keep a listener alive through this round even if remove drops it
    // meanwhile, so it may still be called after remove has returned.
    std::vector<std::shared_ptr<const Listener>> current;
    {
        std::lock_guard lock(mutex_);
        current.reserve(listeners_.size());
        for (const auto& entry : listeners_) current.push_back(entry.second);
    }
    // Called outside the lock, so a listener may add or remove listeners.
    for (const auto& listener : current) {
        try {
            (*listener)(name, payload);
        } catch (const std::exception& e) {
            fmt::print(stderr, "Ereignis {} nicht zugestellt: {}\n", name, e.what());
        } catch (...) {
            fmt::print(stderr, "Ereignis {} nicht zugestellt\n", name);
        }
    }
}

}  // namespace qor
