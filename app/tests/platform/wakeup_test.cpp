#include "platform/wakeup.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qor {
namespace {

bool readable(const Wakeup& wakeup) {
    pollfd ready{.fd = wakeup.descriptor(), .events = POLLIN, .revents = 0};
    return ::poll(&ready, 1, 0) == 1;
}

TEST(Wakeup, StaysRaisedUntilClearedHoweverOftenRaised) {
    auto wakeup = Wakeup::create();
    ASSERT_TRUE(wakeup) << wakeup.error();
    EXPECT_FALSE(readable(*wakeup));
    wakeup->raise();
    wakeup->raise();
    EXPECT_TRUE(readable(*wakeup));
    wakeup->clear();
    EXPECT_FALSE(readable(*wakeup));
    wakeup->clear();  // nothing to clear: no wait
    Wakeup moved = std::move(*wakeup);
    moved.raise();
    EXPECT_TRUE(readable(moved));
}

// The eventfd's counter, read (and so reset) directly: how many raises wrote to it.
std::uint64_t writes(const Wakeup& wakeup) {
    std::uint64_t count = 0;
    return ::read(wakeup.descriptor(), &count, sizeof count) == sizeof count ? count : 0;
}

TEST(Wakeup, OnlyTheFirstRaiseAfterAClearWrites) {
    auto wakeup = Wakeup::create();
    ASSERT_TRUE(wakeup) << wakeup.error();
    for (int i = 0; i < 5; ++i) wakeup->raise();
    EXPECT_EQ(writes(*wakeup), 1u);
    wakeup->raise();  // still raised: the waiter has not cleared it
    EXPECT_EQ(writes(*wakeup), 0u);
    wakeup->clear();
    wakeup->raise();
    wakeup->raise();
    EXPECT_EQ(writes(*wakeup), 1u);
}

// A waiter that clears, then takes the announced work, never misses work announced by
// raisers on other threads, and never waits on a descriptor that nobody will write.
TEST(Wakeup, NoAnnouncedWorkIsMissedBetweenRaiseAndClear) {
    auto created = Wakeup::create();
    ASSERT_TRUE(created) << created.error();
    const Wakeup& wakeup = *created;
    constexpr int kRaisers = 3;
    constexpr int kEach = 20000;
    std::atomic<int> announced{0};
    std::vector<std::thread> raisers;
    for (int r = 0; r < kRaisers; ++r) {
        raisers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                announced.fetch_add(1, std::memory_order_relaxed);
                wakeup.raise();
            }
        });
    }
    int taken = 0;
    int stuck_waits = 0;
    while (taken < kRaisers * kEach) {
        pollfd ready{.fd = wakeup.descriptor(), .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 1000) == 0) ++stuck_waits;  // a raise that wrote nothing
        wakeup.clear();
        taken = announced.load(std::memory_order_relaxed);
        if (stuck_waits > 2) break;
    }
    for (auto& t : raisers) t.join();
    EXPECT_EQ(stuck_waits, 0) << "taken " << taken << " of " << kRaisers * kEach;
}

}  // namespace
}  // namespace qor
