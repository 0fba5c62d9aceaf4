// The active session's state as a test or a benchmark sets it up and looks at it: through
// the lock every command takes (ActiveSession::lock), never around it.
#pragma once

#include <functional>
#include <stdexcept>
#include <type_traits>

#include "commands/active_session.hpp"
#include "platform/texts.hpp"

namespace qor::test {

// Runs section(SessionState&) under the lock: its result (none for a void section), or the
// lock's text when the lock is broken.
template <class F>
auto with_state(ActiveSession& active, F&& section) {
    using R = std::invoke_result_t<F&, SessionState&>;
    return active.lock([&](SessionState& state) -> Outcome<R> {
        if constexpr (std::is_void_v<R>) {
            std::invoke(section, state);
            return {};
        } else {
            return std::invoke(section, state);
        }
    });
}

// Breaks the lock for good, as a section that throws does.
inline void break_lock(ActiveSession& active) {
    try {
        (void)active.lock(
            [](SessionState&) -> Outcome<int> { throw std::runtime_error("broken on purpose"); });
    } catch (const std::runtime_error&) {
        // The section's own exception, let through by the lock it broke.
    }
}

// A broken lock answers its text without running the section.
inline bool lock_broken(ActiveSession& active) {
    const auto answer = with_state(active, [](SessionState&) {});
    return !answer && answer.error() == kSessionUnavailable;
}

}  // namespace qor::test
