// The reply bytes of all tablets together: many tablets that send and never read, and one
// that reads, against a small budget.
#include "remote/reply_budget.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/patience.hpp"
#include "../support/scoped_home.hpp"
#include "tablet_on_server.hpp"

namespace qor {
namespace {

constexpr std::size_t kBudget = 1 << 20;
// More than the sockets take, so that part of each reply waits in the program.
constexpr std::size_t kReply = 4 << 20;
constexpr int kSilent = 8;
constexpr int kEach = 2;
constexpr int kSmallSocket = 64 << 10;

// The replies that wait stay within the budget plus one reply per tablet; the tablet that
// reads gets every reply while the others fill the budget; the closed tablets' bytes are
// given back.
TEST(ReplyBudget, HoldsManyTabletsThatDoNotReadAndAnswersOneThatReads) {
    test::ScopedHome home;
    test::StandInCommands stand;
    const auto behind = stand.behind();
    test::TabletOnServer s([&](RemoteApp& remote) {
        behind(remote);
        remote.reply_budget = kBudget;
    });
    ASSERT_EQ(s.problem, "");
    const ReplyBudget& replies = s.server->replies();
    std::vector<std::unique_ptr<test::TabletClient>> silent;
    for (int t = 0; t < kSilent; ++t) {
        silent.push_back(std::make_unique<test::TabletClient>(s.port, kSmallSocket));
        ASSERT_FALSE(silent.back()->open_ws(s.port, s.key));
        for (std::uint64_t id = 1; id <= kEach; ++id) {
            ASSERT_FALSE(silent.back()->send(test::request_frame(id, "big", kReply)));
        }
    }
    ASSERT_TRUE(test::eventually([&] { return replies.waiting() > kBudget; }))
        << replies.waiting() << " reply bytes wait, " << replies.added() << " added, " << stand.bigs
        << " requests ran";

    for (std::uint64_t id = 1; id <= 4; ++id) {
        ASSERT_FALSE(s.tablet->send(test::request_frame(id, "big", kReply)));
        const std::string reply = s.tablet->receive();
        const std::string head = fmt::format(R"({{"id":{},"ok":"x)", id);
        ASSERT_TRUE(reply.starts_with(head) && reply.size() == kReply + head.size() + 1)
            << "reply " << id << " to the tablet that reads: " << reply.substr(0, 40);
    }
    const std::size_t framing = 32;
    EXPECT_LE(replies.peak(), kBudget + (kSilent + 1) * (kReply + framing))
        << "reply bytes waited for all tablets; " << stand.bigs << " requests ran";

    silent.clear();
    EXPECT_TRUE(test::eventually([&] { return replies.waiting() == 0; }))
        << replies.waiting() << " reply bytes of closed tablets still counted";
}

}  // namespace
}  // namespace qor
