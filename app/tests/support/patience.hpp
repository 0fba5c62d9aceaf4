// How long a test waits in real time for what it expects: a bound for a failing test only,
// never a timing assertion.
#pragma once

#include <chrono>

namespace qor::test {

inline constexpr std::chrono::milliseconds kPatience{20'000};

}  // namespace qor::test
