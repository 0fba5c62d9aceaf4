/*
 * Turns each judged code into a waiting time and at most a limited number of log lines.
 * CodeGuard::judged() takes the mutex, reads the clock once, asks GuessBrake for the wait and
 * LineBudget whether a wrong code's line may be written. Neither helper locks, so both rely on
 * that mutex. When a line is left out, a timer calls flush() at the window's end to report the
 * count.
 */
#include "remote/code_guard.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "remote/admission.hpp"

namespace qor {

Clock::Duration GuessBrake::hold(std::uint32_t address, bool right, Clock::TimePoint now) {
    // Expired wrong codes go first, so the comparison below sees only those of the last window,
    // without the present try. The eleventh try within a window is thus the first one held, even
    // if its code is right.
    Record& r = record(address, now);
    while (!r.wrong.empty() && now - r.wrong.front() >= kGuessWindow) r.wrong.pop_front();
    Clock::Duration wait{};
    if (r.wrong.size() >= kGuessesAllowed) {
        // Three tries at the same moment get delays of 250, 500 and 1000 ms; as each is added to
        // free_at, they wait 250, 750 and 1750 ms. Further doubling stops at 5000 ms.
        r.delay = r.delay == Clock::Duration{}
                      ? Clock::Duration(kFirstGuessDelay)
                      : std::min<Clock::Duration>(r.delay * 2, kMaxGuessDelay);
        // Answers held at once go out one after another, so that trying many at a time
        // gains nothing.
        r.free_at = std::max(now, r.free_at) + r.delay;
        wait = r.free_at - now;
    } else {
        r.delay = {};
    }
    if (right) {
        // The wait already computed still applies to this answer, and free_at is kept; only later
        // tries start afresh.
        r.wrong.clear();
        r.delay = {};
    } else {
        r.wrong.push_back(now);
        if (r.wrong.size() > kGuessesAllowed) r.wrong.pop_front();
    }
    r.last = now;
    return wait;
}

GuessBrake::Record& GuessBrake::record(std::uint32_t address, Clock::TimePoint now) {
    if (auto found = records_.find(address); found != records_.end()) return found->second;
    // Only a new address at a full table gets here. An entry quiet for a whole window holds
    // nothing but expired wrong codes, so it can go once its last held answer is out.
    if (records_.size() >= kGuessAddresses) {
        std::erase_if(records_, [&](const auto& entry) {
            const Record& r = entry.second;
            return now - r.last >= kGuessWindow && r.free_at <= now;
        });
    }
    // If the sweep freed no place, the address with the oldest latest try makes room.
    if (records_.size() >= kGuessAddresses) {
        records_.erase(std::min_element(records_.begin(), records_.end(), [](auto& a, auto& b) {
            return a.second.last < b.second.last;
        }));
    }
    return records_[address];
}

bool LineBudget::take(Clock::TimePoint now) {
    // Starting a new window drops the old count, so close() has to come first if the count is to
    // be reported.
    if (!start_ || now - *start_ >= kCodeLineWindow) {
        start_ = now;
        written_ = 0;
        left_out_ = 0;
    }
    if (written_ < kCodeLinesPerSecond) {
        ++written_;
        return true;
    }
    ++left_out_;
    return false;
}

std::optional<std::size_t> LineBudget::close(Clock::TimePoint now) {
    if (!start_ || now - *start_ < kCodeLineWindow) return std::nullopt;
    const std::size_t left_out = left_out_;
    start_.reset();
    written_ = 0;
    left_out_ = 0;
    if (left_out == 0) return std::nullopt;
    return left_out;
}

std::optional<Clock::TimePoint> LineBudget::window_end() const {
    if (!start_) return std::nullopt;
    return *start_ + kCodeLineWindow;
}

namespace {

std::string left_out_line(std::size_t count) {
    return fmt::format("{}: {} weitere ausgelassen", admission_log_line(false), count);
}

}  // namespace

CodeGuard::CodeGuard(boost::asio::any_io_executor executor, const Clock& clock, Write write)
    : clock_(clock), write_(std::move(write)), flush_(std::move(executor)) {
    if (!write_) write_ = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
}

Clock::Duration CodeGuard::judged(std::uint32_t address, bool right) {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    const Clock::Duration wait = brake_.hold(address, right, now);
    if (right) {
        // Lines for right codes are written without using up the budget.
        write_(admission_log_line(true));
        return wait;
    }
    if (auto left_out = lines_.close(now)) write_(left_out_line(*left_out));
    if (lines_.take(now)) {
        write_(admission_log_line(false));
    } else if (!flush_due_) {
        flush_due_ = true;
        // window_end() has a value here, because take() refuses a line only inside an open window.
        // flush_due_ keeps a second wait from being started while one is pending.
        flush_.expires_after(*lines_.window_end() - now);
        // The weak pointer keeps a pending timer from prolonging the guard's life; the guard has
        // to be owned by a shared_ptr for flush() to run.
        flush_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            if (auto self = weak.lock(); self && !ec) self->flush();
        });
    }
    return wait;
}

void CodeGuard::flush() {
    std::lock_guard lock(mutex_);
    flush_due_ = false;
    if (auto left_out = lines_.close(clock_.now())) write_(left_out_line(*left_out));
}

}  // namespace qor
