/*
 * Numbers the published texts in sequence, so that a reader's place is a single number and the
 * ring is described by first_ and its size. publish() appends and drops from the front, next()
 * turns the reader's number into an index, and unsubscribe() empties the ring after the last
 * reader. These share the hub's lock, but wake functions run after it is released, so a wake may
 * call next() without a deadlock.
 */
#include "remote/event_hub.hpp"

#include <algorithm>

namespace qor {

// The moved-from reader is left with a null hub_, so only the new one unsubscribes the id.
EventHub::Reader::Reader(Reader&& other) noexcept
    : hub_(std::move(other.hub_)),
      id_(other.id_),
      cursor_(other.cursor_),
      skipped_(other.skipped_) {}

EventHub::Reader::~Reader() {
    if (hub_) hub_->unsubscribe(id_);
}

std::optional<EventHub::Text> EventHub::Reader::next() {
    std::lock_guard lock(hub_->mutex_);
    // With first_ at 10 and the cursor at 7, three texts were overwritten: skipped_ grows by 3 and
    // reading goes on at 10.
    if (cursor_ < hub_->first_) {
        skipped_ += hub_->first_ - cursor_;
        cursor_ = hub_->first_;
    }
    const std::uint64_t end = hub_->first_ + hub_->ring_.size();
    if (cursor_ >= end) return std::nullopt;
    return hub_->ring_[static_cast<std::size_t>(cursor_++ - hub_->first_)];
}

std::shared_ptr<EventHub> EventHub::create() { return std::shared_ptr<EventHub>(new EventHub()); }

EventHub::Reader EventHub::subscribe(Wake wake) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_reader_++;
    readers_.emplace_back(id, std::make_shared<const Wake>(std::move(wake)));
    return Reader(shared_from_this(), id, first_ + ring_.size());
}

void EventHub::publish(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    // Shared copies keep each function alive if its reader unsubscribes meanwhile; such a wake can
    // still run after that.
    std::vector<std::shared_ptr<const Wake>> wakes;
    {
        std::lock_guard lock(mutex_);
        if (readers_.empty()) return;
        ring_.push_back(std::move(shared));
        if (ring_.size() > kCapacity) {
            ring_.pop_front();
            ++first_;
        }
        wakes.reserve(readers_.size());
        for (const auto& reader : readers_) wakes.push_back(reader.second);
    }
    for (const auto& wake : wakes) {
        if (*wake) (*wake)();
    }
}

bool EventHub::has_readers() const {
    std::lock_guard lock(mutex_);
    return !readers_.empty();
}

std::uint64_t EventHub::end() const {
    std::lock_guard lock(mutex_);
    return first_ + ring_.size();
}

void EventHub::unsubscribe(std::uint64_t id) {
    // Declared before the lock, so the texts are freed after the lock is released.
    std::deque<Text> released;
    std::lock_guard lock(mutex_);
    std::erase_if(readers_, [id](const auto& reader) { return reader.first == id; });
    if (readers_.empty()) {
        // Nobody reads what is held: let it go, the next reader starts at the end anyway.
        first_ += ring_.size();
        released.swap(ring_);
    }
}

std::string remote_event_text(std::string_view name, std::string_view payload) {
    std::string text;
    // The 23 counts the fixed text: 10 characters before the name, 12 between name and payload,
    // and the closing brace.
    text.reserve(name.size() + payload.size() + 23);
    text.append(R"({"event":")")
        .append(name)
        .append(R"(","payload":)")
        .append(payload)
        .push_back('}');
    return text;
}

void forward_event(EventHub& hub, std::string_view name, std::string_view payload) {
    if (!hub.has_readers()) return;
    hub.publish(remote_event_text(name, payload));
}

std::size_t bridge_to_hub(FanOutSink& sink, std::shared_ptr<EventHub> hub) {
    return sink.add([hub = std::move(hub)](std::string_view name, std::string_view payload) {
        if (std::ranges::find(kForwardedEvents, name) == kForwardedEvents.end()) return;
        forward_event(*hub, name, payload);
    });
}

}  // namespace qor
