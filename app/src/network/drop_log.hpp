// The "Paket verworfen: {}" lines of refused datagrams, kept to a few a second for each
// sender and reason, and to a few more a second over all senders, so that a flood from the
// network cannot fill the log. What a second left out is told in one line when that second
// is over. A line's text is put into words only when it is written or told as the last one
// left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "amp/frame.hpp"
#include "platform/clock.hpp"

namespace qor {

inline constexpr std::size_t kDropLinesPerSecond = 5;  // for each sender and reason
// Over all senders, the lines that tell what a sender's second left out included.
inline constexpr std::size_t kDropLinesAllSenders = 20;
inline constexpr std::chrono::seconds kDropWindow{1};
// Senders and reasons followed at once; beyond them the lines are counted together.
inline constexpr std::size_t kDropKeys = 256;

class DropLog {
public:
    using Write = std::function<void(std::string_view line)>;
    // What a line says after "Paket verworfen: ": a text, or a protocol error's text.
    using Text = std::variant<std::string, amp::ProtocolError>;

    // Writes each line (without its line end) to `write`; standard error by default.
    explicit DropLog(Write write = {});

    // A datagram from `sender` refused for `reason` (a short key: lines of one reason may
    // differ in their numbers).
    void dropped(std::uint32_t sender, std::string_view reason, Text text, Clock::TimePoint now);
    // The same with the error's kind as the reason.
    void dropped(std::uint32_t sender, const amp::ProtocolError& error, Clock::TimePoint now);

    // Tells what the seconds that are over left out, and forgets them. Cheap while no
    // second is over.
    void flush(Clock::TimePoint now);

private:
    struct Window {
        Clock::TimePoint start;
        std::size_t written = 0;
        std::size_t left_out = 0;
        Text last_text{};  // of the last line left out
    };
    using Key = std::pair<std::uint32_t, std::string>;

    void close(std::uint32_t sender, Window& window, Clock::TimePoint now);
    void close_all_senders();
    // A line within the cap over all senders; false (counted there) when over it.
    bool within_cap(Clock::TimePoint now, std::size_t lines, const Text& text);
    void write_line(const Text& text);

    Write write_;
    std::map<Key, Window> windows_;
    Window all_senders_{};  // its second starts with its first line
    bool all_senders_open_ = false;
    Clock::TimePoint next_close_{Clock::TimePoint::max()};
};

}  // namespace qor
