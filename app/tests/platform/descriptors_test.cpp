/*
 * Lowers the soft limit on open descriptors, then checks that raise_descriptor_limit lifts it to
 * the hard limit or kDescriptorCeiling, whichever is smaller.
 */
#include "platform/descriptors.hpp"

#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // At a hard limit of 200 or less there is nothing left to raise.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 200)
        GTEST_SKIP() << "hard limit " << limit.rlim_max;
    limit.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(descriptor_limit(), 200u);

    const std::size_t wanted = std::min<rlim_t>(limit.rlim_max, kDescriptorCeiling);
    EXPECT_EQ(raise_descriptor_limit(), wanted);
    EXPECT_EQ(descriptor_limit(), wanted);
    EXPECT_EQ(raise_descriptor_limit(), wanted);  // never lowered
}

}  // namespace
}  // namespace qor
