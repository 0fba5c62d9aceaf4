// The reply bytes of all tablets together: many tablets that send and never read, and one
// that reads, against a small budget.
#include "remote/reply_budget.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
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

// Over the budget a tablet with a request outstanding is not read: one tablet that reads
// nothing fills the budget with one large reply; four more each have a long request
// running, and of their second ones none is read, while the tablet that reads is answered.
TEST(ReplyBudget, StopsReadingEveryTabletWithARequestOutstanding) {
    test::ScopedHome home;
    test::StandInCommands stand;
    const auto behind = stand.behind();
    constexpr std::size_t kSmallBudget = 64 << 10;
    constexpr std::size_t kFill = 8 << 20;  // more than the sockets take: its write stays
    constexpr int kTablets = 4;
    std::atomic<int> posted{0};  // counted on the connections' strands, as they start jobs
    test::TabletOnServer s([&](RemoteApp& remote) {
        behind(remote);
        remote.reply_budget = kSmallBudget;
        remote.post = [&posted, post = remote.post](std::function<void()> job) {
            ++posted;
            return post(std::move(job));
        };
    });
    ASSERT_EQ(s.problem, "");
    const ReplyBudget& replies = s.server->replies();
    auto filler = std::make_unique<test::TabletClient>(s.port, kSmallSocket);
    ASSERT_FALSE(filler->open_ws(s.port, s.key));
    ASSERT_FALSE(filler->send(test::request_frame(1, "big", kFill)));
    ASSERT_TRUE(test::eventually([&] { return replies.waiting() > kSmallBudget; }))
        << replies.waiting() << " reply bytes wait";

    std::vector<std::unique_ptr<test::TabletClient>> silent;
    for (int t = 1; t <= kTablets; ++t) {
        silent.push_back(std::make_unique<test::TabletClient>(s.port));
        ASSERT_FALSE(silent.back()->open_ws(s.port, s.key));
        ASSERT_FALSE(silent.back()->send(test::request_frame(1, "backup_amp", nullptr)));
        ASSERT_TRUE(test::eventually([&] { return stand.started() == t; }))
            << "the first request of tablet " << t << " was not read";
    }
    for (auto& tablet : silent) {
        ASSERT_FALSE(tablet->send(test::request_frame(2, "backup_amp", nullptr)));
    }
    // A round trip of the tablet that reads: by then the server has read what it reads.
    ASSERT_FALSE(s.tablet->send(test::request_frame(1, "echo", 1)));
    ASSERT_EQ(s.tablet->receive(), R"({"id":1,"ok":1})");
    EXPECT_EQ(posted, 1 + kTablets + 1)
        << "requests started, the filler's, the tablets' and the echo; " << replies.waiting()
        << " reply bytes waited";

    filler.reset();  // the budget frees: the second requests are read
    EXPECT_TRUE(test::eventually([&] { return stand.started() == 2 * kTablets; }))
        << stand.started() << " long requests read once the budget freed";
    stand.release(2 * kTablets);
    for (auto& tablet : silent) {
        std::set<std::string> answered{tablet->receive(), tablet->receive()};
        EXPECT_EQ(answered, (std::set<std::string>{R"({"id":1,"ok":"backup_amp"})",
                                                   R"({"id":2,"ok":"backup_amp"})"}));
    }
    silent.clear();
    EXPECT_TRUE(test::eventually([&] { return replies.waiting() == 0; }))
        << replies.waiting() << " reply bytes of closed tablets still counted";
}

}  // namespace
}  // namespace qor
