/*
 * Limits the lines about refused datagrams with one-second windows on two levels: one for each
 * sender and reason, and one shared by all senders. dropped() closes the shared window and the
 * sender's own once they have run out, then writes the line or counts it as left out. flush()
 * closes the windows that saw no further drop, so it has to be called regularly for their
 * summaries to appear. next_close_ is never later than the earliest end of an open window, which
 * lets flush() return at once.
 */
#include "network/drop_log.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "network/udp_socket.hpp"

namespace qor {

namespace {

// The sender of the lines counted together: beyond kDropKeys, and over the cap.
constexpr std::uint32_t kOtherSenders = 0;

std::string words(const DropLog::Text& text) {
    if (const auto* own = std::get_if<std::string>(&text)) return *own;
    return amp::error_text(std::get<amp::ProtocolError>(text));
}

}  // namespace

DropLog::DropLog(Write write) : write_(std::move(write)) {
    // An empty std::function throws when called, so the default is put in here and write_ can be
    // called without a check.
    if (!write_) write_ = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
}

void DropLog::dropped(std::uint32_t sender, const amp::ProtocolError& error, Clock::TimePoint now) {
    // One letter per kind: short enough to need no allocation.
    const char reason[] = {static_cast<char>('a' + error.index()), '\0'};
    dropped(sender, reason, Text(error), now);
}

void DropLog::dropped(std::uint32_t sender, std::string_view reason, Text text,
                      Clock::TimePoint now) {
    // Done before the new line is counted, so that this line, and a summary from close() below,
    // fall under a fresh cap.
    if (all_senders_open_ && now - all_senders_.start >= kDropWindow) close_all_senders();
    Key key{sender, std::string(reason)};
    auto found = windows_.find(key);
    if (found != windows_.end() && now - found->second.start >= kDropWindow) {
        close(found->first.first, found->second, now);
        windows_.erase(found);
        found = windows_.end();
    }
    if (found == windows_.end()) {
        // With 256 windows open, a new sender or reason shares the window under sender 0 with an
        // empty reason. That window may be the 257th entry; try_emplace finds it again for later
        // arrivals and keeps its counts.
        if (windows_.size() >= kDropKeys) key = Key{kOtherSenders, {}};
        found = windows_.try_emplace(std::move(key), Window{.start = now}).first;
        next_close_ = std::min(next_close_, now + kDropWindow);
    }
    Window& window = found->second;
    if (window.written < kDropLinesPerSecond) {
        // A line over the cap is counted in the shared window alone: window.written and
        // window.left_out stay as they are, so no drop is told twice.
        if (!within_cap(now, 1, text)) return;
        ++window.written;
        write_line(text);
    } else {
        ++window.left_out;
        window.last_text = std::move(text);
    }
}

void DropLog::flush(Clock::TimePoint now) {
    if (now < next_close_) return;
    // Gathered anew from the windows that stay open; close() may also lower it by opening the
    // shared window.
    next_close_ = Clock::TimePoint::max();
    if (all_senders_open_ && now - all_senders_.start >= kDropWindow) close_all_senders();
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.start < kDropWindow) {
            next_close_ = std::min(next_close_, it->second.start + kDropWindow);
            ++it;
            continue;
        }
        close(it->first.first, it->second, now);
        it = windows_.erase(it);
    }
    if (all_senders_open_) next_close_ = std::min(next_close_, all_senders_.start + kDropWindow);
}

bool DropLog::within_cap(Clock::TimePoint now, std::size_t lines, const Text& text) {
    if (!all_senders_open_) {
        all_senders_ = Window{.start = now};
        all_senders_open_ = true;
        next_close_ = std::min(next_close_, now + kDropWindow);
    }
    if (all_senders_.written < kDropLinesAllSenders) {
        ++all_senders_.written;
        return true;
    }
    all_senders_.left_out += lines;
    all_senders_.last_text = text;
    return false;
}

void DropLog::close(std::uint32_t sender, Window& window, Clock::TimePoint now) {
    if (window.left_out == 0) return;
    // The summary takes one line of the cap but stands for many drops: with 7 left out and the cap
    // spent, 7 is added to the shared count.
    if (!within_cap(now, window.left_out, window.last_text)) return;
    const std::string from =
        sender == kOtherSenders ? std::string("weiteren Absendern") : ipv4_text(sender);
    write_(fmt::format("Paket verworfen: {} weitere von {} ausgelassen, zuletzt: {}",
                       window.left_out, from, words(window.last_text)));
}

void DropLog::close_all_senders() {
    all_senders_open_ = false;
    if (all_senders_.left_out == 0) return;
    write_(
        fmt::format("Paket verworfen: {} weitere von weiteren Absendern ausgelassen, zuletzt: {}",
                    all_senders_.left_out, words(all_senders_.last_text)));
}

void DropLog::write_line(const Text& text) {
    write_(fmt::format("Paket verworfen: {}", words(text)));
}

}  // namespace qor
