#include "network/drop_log.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "network/udp_socket.hpp"

namespace qor {

namespace {

// The sender of the lines counted together once kDropKeys are followed.
constexpr std::uint32_t kOtherSenders = 0;

}  // namespace

DropLog::DropLog(Write write) : write_(std::move(write)) {
    if (!write_) write_ = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
}

void DropLog::dropped(std::uint32_t sender, std::string_view reason, std::string_view text,
                      Clock::TimePoint now) {
    Key key{sender, std::string(reason)};
    auto found = windows_.find(key);
    if (found != windows_.end() && now - found->second.start >= kDropWindow) {
        close(found->first, found->second);
        windows_.erase(found);
        found = windows_.end();
    }
    if (found == windows_.end()) {
        if (windows_.size() >= kDropKeys) key = Key{kOtherSenders, {}};
        found = windows_.try_emplace(std::move(key), Window{.start = now}).first;
    }
    Window& window = found->second;
    if (window.written < kDropLinesPerSecond) {
        ++window.written;
        write_(fmt::format("Paket verworfen: {}", text));
    } else {
        ++window.left_out;
        window.last_text = text;
    }
}

void DropLog::flush(Clock::TimePoint now) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.start < kDropWindow) {
            ++it;
            continue;
        }
        close(it->first, it->second);
        it = windows_.erase(it);
    }
}

void DropLog::close(const Key& key, const Window& window) {
    if (window.left_out == 0) return;
    const std::string from =
        key.first == kOtherSenders ? std::string("weiteren Absendern") : ipv4_text(key.first);
    write_(fmt::format("Paket verworfen: {} weitere von {} ausgelassen, zuletzt: {}",
                       window.left_out, from, window.last_text));
}

}  // namespace qor
