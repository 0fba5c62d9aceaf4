// How long a test waits in real time for what it expects: a bound for a failing test only,
// never a timing assertion.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qor::test {

inline constexpr std::chrono::milliseconds kPatience{20'000};

// Polls until `condition` holds; false once patience runs out.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qor::test
