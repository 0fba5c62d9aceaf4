#include "platform/wakeup.hpp"

#include <poll.h>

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

}  // namespace
}  // namespace qor
