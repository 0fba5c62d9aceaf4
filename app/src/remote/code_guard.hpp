// Slows the guessing of the access code and keeps its log short. After kGuessesAllowed
// wrong codes from one address within kGuessWindow, each further try from that address is
// answered only after a delay that doubles from kFirstGuessDelay up to kMaxGuessDelay, its
// answers one after another however many come at once; tries from other addresses are not
// held. The "Code falsch" lines are kept to kCodeLinesPerSecond, with one line a second
// telling how many were left out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/clock.hpp"

namespace qor {

inline constexpr std::size_t kGuessesAllowed = 10;
inline constexpr std::chrono::seconds kGuessWindow{60};
inline constexpr std::chrono::milliseconds kFirstGuessDelay{250};
inline constexpr std::chrono::milliseconds kMaxGuessDelay{5000};
// Addresses followed at once; beyond them the one quiet longest is forgotten.
inline constexpr std::size_t kGuessAddresses = 4096;

inline constexpr std::size_t kCodeLinesPerSecond = 5;
inline constexpr std::chrono::seconds kCodeLineWindow{1};

// Which tries to hold, and for how long. Not thread-safe.
class GuessBrake {
public:
    // A try from `address` (IPv4, host order) at `now` with a right or wrong code: how long
    // its answer waits. A right code forgets the address's wrong ones.
    Clock::Duration hold(std::uint32_t address, bool right, Clock::TimePoint now);

    std::size_t addresses() const { return records_.size(); }

private:
    struct Record {
        std::deque<Clock::TimePoint> wrong;  // the latest wrong codes, at most kGuessesAllowed
        Clock::Duration delay{};             // of the latest held try; zero while not held
        Clock::TimePoint free_at{};          // when the latest held answer goes out
        Clock::TimePoint last{};             // the latest try
    };

    Record& record(std::uint32_t address, Clock::TimePoint now);

    std::unordered_map<std::uint32_t, Record> records_;
};

// At most kCodeLinesPerSecond lines in each window of kCodeLineWindow, which starts with its
// first line. Not thread-safe.
class LineBudget {
public:
    // Whether a line may be written at `now`; a line that may not is counted.
    bool take(Clock::TimePoint now);
    // The lines left out in a window that is over at `now`, which is then forgotten; nothing
    // when no window is over or it left nothing out.
    std::optional<std::size_t> close(Clock::TimePoint now);
    // When the current window is over, if one is open.
    std::optional<Clock::TimePoint> window_end() const;

private:
    std::optional<Clock::TimePoint> start_;
    std::size_t written_ = 0;
    std::size_t left_out_ = 0;
};

// The brake and the line budget of one server, for all its connections (any thread). The
// line telling what a window left out is written by a timer on `executor` once the window
// is over.
class CodeGuard : public std::enable_shared_from_this<CodeGuard> {
public:
    using Write = std::function<void(std::string_view line)>;

    // Writes each line (without its line end) to `write`; standard error by default.
    CodeGuard(boost::asio::any_io_executor executor, const Clock& clock, Write write = {});

    // A judged try from `address`: writes (or counts) its line and answers how long its
    // answer waits.
    Clock::Duration judged(std::uint32_t address, bool right);

private:
    void flush();

    std::mutex mutex_;
    const Clock& clock_;
    Write write_;
    GuessBrake brake_;
    LineBudget lines_;
    boost::asio::steady_timer flush_;
    bool flush_due_ = false;
};

}  // namespace qor
