// The tablets' fan-out: one ring of the last 256 event texts, read by every WebSocket
// session at its own pace. Publishing never waits for a reader; a reader that falls more
// than 256 texts behind skips to the oldest text still held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event_sink.hpp"

namespace qor {

// The events that reach the tablets, in the order they are bridged.
inline constexpr std::array<std::string_view, 11> kForwardedEvents = {
    "amp:heartbeat", "amp:state", "amp:scene", "amp:level",    "amp:status", "amp:backup",
    "amp:restore",   "amp:slots", "amp:mutes", "amp:eqbypass", "amp:fir"};

class EventHub : public std::enable_shared_from_this<EventHub> {
public:
    static constexpr std::size_t kCapacity = 256;
    using Text = std::shared_ptr<const std::string>;
    // Runs on the publishing thread, outside the hub's lock, after each text.
    using Wake = std::function<void()>;

    // One reader's place in the ring; unsubscribes when destroyed.
    class Reader {
    public:
        Reader(Reader&& other) noexcept;
        Reader& operator=(Reader&&) = delete;
        ~Reader();

        // The next text, skipping what was overwritten; none when the reader is up to date.
        std::optional<Text> next();
        // How many texts this reader has missed so far.
        std::uint64_t skipped() const { return skipped_; }
        // The sequence number of the next text to read, or to skip if it was overwritten.
        std::uint64_t position() const { return cursor_; }

    private:
        friend class EventHub;
        Reader(std::shared_ptr<EventHub> hub, std::uint64_t id, std::uint64_t cursor)
            : hub_(std::move(hub)), id_(id), cursor_(cursor) {}

        std::shared_ptr<EventHub> hub_;
        std::uint64_t id_;
        std::uint64_t cursor_;
        std::uint64_t skipped_ = 0;
    };

    static std::shared_ptr<EventHub> create();

    // A reader that sees only the texts published from now on.
    Reader subscribe(Wake wake);

    // Adds the text to the ring; dropped at once while nobody reads.
    void publish(std::string text);
    bool has_readers() const;
    // The sequence number the next published text gets.
    std::uint64_t end() const;

private:
    EventHub() = default;
    void unsubscribe(std::uint64_t id);

    mutable std::mutex mutex_;
    std::deque<Text> ring_;
    std::uint64_t first_ = 0;  // sequence number of ring_.front()
    std::uint64_t next_reader_ = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const Wake>>> readers_;
};

// The RemoteEvent text {"event":name,"payload":payload}, put together as it stands: a
// valid text message for the tablets, since the sink's name and payload are UTF-8 JSON.
std::string remote_event_text(std::string_view name, std::string_view payload);

// The listener body: one event into the ring, formatted only when somebody reads.
void forward_event(EventHub& hub, std::string_view name, std::string_view payload);

// Registers the listener that forwards the eleven events of kForwardedEvents from the sink
// to the hub, for as long as the sink lives; answers the listener's id.
std::size_t bridge_to_hub(FanOutSink& sink, std::shared_ptr<EventHub> hub);

}  // namespace qor
