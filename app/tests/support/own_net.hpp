// The running test's own subnets from the table in test_networks.hpp, found by the test's
// name ("Suite.Name"): a new test gets an entry there or fails at its first address.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "test_networks.hpp"

namespace qor::test {

inline const TestNet& own_net() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return test_net(std::string(info->test_suite_name()) + "." + info->name());
}

}  // namespace qor::test
