#include "remote/connection_budget.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace qor {
namespace {

struct FakeConnection final : Connection {
    void stop() override { ++stops; }
    int stops = 0;
};

TEST(ConnectionLimits, LeaveAReserveUnderTheDescriptorLimit) {
    struct Case {
        std::size_t descriptors;
        std::size_t open;
        std::size_t waiting;
    };
    const Case cases[] = {
        {256, 128, 64},    // the reserve of 128
        {1024, 768, 256},  // a quarter, and the cap on the waiting ones
        {65536, 49152, 256},
        {100, 1, 1},  // hardly any room, but one
    };
    for (const Case& c : cases) {
        const ConnectionLimits limits = ConnectionLimits::under(c.descriptors);
        EXPECT_EQ(limits.open, c.open) << c.descriptors;
        EXPECT_EQ(limits.waiting, c.waiting) << c.descriptors;
    }
}

class Budget : public ::testing::Test {
protected:
    // Admits a connection that then waits for its request.
    std::shared_ptr<FakeConnection> waiting_one() {
        auto connection = std::make_shared<FakeConnection>();
        places.push_back(budget.admit());
        EXPECT_TRUE(places.back());
        if (places.back()) places.back()->waiting(connection);
        return connection;
    }

    ConnectionBudget budget{{.open = 4, .waiting = 2}};
    std::vector<std::unique_ptr<ConnectionBudget::Place>> places;
};

TEST_F(Budget, ANewConnectionStopsTheLongestWaiting) {
    auto first = waiting_one();
    auto second = waiting_one();
    EXPECT_EQ(budget.waiting(), 2u);
    auto third = waiting_one();  // the waiting ones are at their cap
    EXPECT_EQ(third->stops, 0);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(second->stops, 0);
    EXPECT_EQ(budget.waiting(), 2u);
    EXPECT_EQ(budget.open(), 2u);  // the stopped one gave its place back at once

    places[0].reset();  // the stopped connection ends
    EXPECT_EQ(budget.open(), 2u);
    EXPECT_EQ(budget.waiting(), 2u);
}

TEST_F(Budget, ServedConnectionsStayAndAFullBudgetRefuses) {
    for (int i = 0; i < 4; ++i) {
        auto connection = waiting_one();
        places.back()->served();  // its request came: a tablet, say
    }
    EXPECT_EQ(budget.open(), 4u);
    EXPECT_EQ(budget.waiting(), 0u);
    EXPECT_EQ(budget.admit(), nullptr);

    auto idle = std::make_shared<FakeConnection>();
    places[3]->waiting(idle);            // a kept-alive connection waits for its next request
    EXPECT_NE(budget.admit(), nullptr);  // it makes room
    EXPECT_EQ(idle->stops, 1);

    places.clear();
    EXPECT_EQ(budget.open(), 0u);
}

}  // namespace
}  // namespace qor
