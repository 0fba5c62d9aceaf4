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

void RecordingSink::emit(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::string(payload)});
    arrived_.notify_all();
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const Event& event : events_) {
        if (event.name == name) found.push_back(event.payload);
    }
    return found;
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return done(events_); });
}

bool RecordingSink::wait_for(std::string_view name, std::size_t count,
                             std::chrono::milliseconds limit) {
    return wait_until(
        [&](const std::vector<Event>& events) {
            return static_cast<std::size_t>(std::count_if(
                       events.begin(), events.end(),
                       [&](const Event& event) { return event.name == name; })) >= count;
        },
        limit);
}

}  // namespace qor
