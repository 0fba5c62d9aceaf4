// Where named events go: the session worker and the commands emit (name, payload text),
// the window and the tablet fan-out listen.
//
// What every emitter keeps to, so that no listener parses or checks an event again: the
// name is one of the event names ("amp:state", ...: printable ASCII, nothing to escape),
// and the payload is one whole JSON value in valid UTF-8, as amp::JsonWriter writes it
// (a stray byte in a name or text from an amplifier or a file is U+FFFD in it already).
// Listeners put name and payload into their own texts as they stand.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called on the emitting thread; must not block it for long. Name and payload as above.
    virtual void emit(std::string_view name, std::string_view payload) = 0;
};

// Calls every listener in the order added, on the emitting thread. Listeners may be
// added and removed from any thread, also while events are emitted; an exception from a
// listener is written to standard error and the others still run.
class FanOutSink final : public EventSink {
public:
    using Listener = std::function<void(std::string_view name, std::string_view payload)>;

    // Answers an id for remove().
    std::size_t add(Listener listener);
    void remove(std::size_t id);

    void emit(std::string_view name, std::string_view payload) override;

private:
    std::mutex mutex_;
    std::size_t next_id_ = 1;
    std::vector<std::pair<std::size_t, std::shared_ptr<const Listener>>> listeners_;
};

}  // namespace qor
