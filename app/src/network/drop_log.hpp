// The "Paket verworfen: {}" lines of refused datagrams, kept to a few a second for each
// sender and reason, so that a flood from the network cannot fill the log. What a second
// left out is told in one line when that second is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"

namespace qor {

inline constexpr std::size_t kDropLinesPerSecond = 5;
inline constexpr std::chrono::seconds kDropWindow{1};
// Senders and reasons followed at once; beyond them the lines are counted together.
inline constexpr std::size_t kDropKeys = 256;

class DropLog {
public:
    using Write = std::function<void(std::string_view line)>;

    // Writes each line (without its line end) to `write`; standard error by default.
    explicit DropLog(Write write = {});

    // A datagram from `sender` refused for `reason` (a short key: lines of one reason may
    // differ in their numbers); `text` is what the line says after "Paket verworfen: ".
    void dropped(std::uint32_t sender, std::string_view reason, std::string_view text,
                 Clock::TimePoint now);

    // Tells what the seconds that are over left out, and forgets them.
    void flush(Clock::TimePoint now);

private:
    struct Window {
        Clock::TimePoint start;
        std::size_t written = 0;
        std::size_t left_out = 0;
        std::string last_text{};  // of the last line left out
    };
    using Key = std::pair<std::uint32_t, std::string>;

    void close(const Key& key, const Window& window);

    Write write_;
    std::map<Key, Window> windows_;
};

}  // namespace qor
