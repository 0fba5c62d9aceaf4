// An event sink that keeps every event, for tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event_sink.hpp"

namespace qor::test {

// Keeps every event. Thread-safe.
class RecordingSink final : public EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
        bool operator==(const Event&) const = default;
    };

    void emit(std::string_view name, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), std::string(payload)});
        arrived_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The payloads of one event name.
    std::vector<std::string> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const Event& event : events_) {
            if (event.name == name) found.push_back(event.payload);
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Blocks until `done(events)` holds or `limit` (real time, a safety net against a hung
    // test, not a timing assertion) has passed; a failure tells what had arrived by then.
    testing::AssertionResult wait_until(
        const std::function<bool(const std::vector<Event>&)>& done,
        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (arrived_.wait_for(lock, limit, [&] { return done(events_); })) {
            return testing::AssertionSuccess();
        }
        auto failure = testing::AssertionFailure()
                       << "after " << limit.count() << " ms, " << events_.size() << " events";
        if (!events_.empty()) {
            failure << ", the last " << events_.back().name << " " << events_.back().payload;
        }
        return failure;
    }
    // Shorthand: until at least `count` events of that name arrived.
    testing::AssertionResult wait_for(std::string_view name, std::size_t count = 1,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto named = [&](const Event& event) { return event.name == name; };
        if (wait_until(
                [&](const std::vector<Event>& events) {
                    return static_cast<std::size_t>(std::ranges::count_if(events, named)) >= count;
                },
                limit)) {
            return testing::AssertionSuccess();
        }
        const std::vector<std::string> seen = payloads(name);
        auto failure = testing::AssertionFailure() << "after " << limit.count() << " ms, "
                                                   << seen.size() << " of " << count << " " << name;
        if (!seen.empty()) failure << ", the last " << seen.back();
        return failure;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
};

}  // namespace qor::test
