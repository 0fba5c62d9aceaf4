// The reply bytes of all tablets together: many tablets that send and never read, and one
// that reads, against a small budget.
#include "remote/reply_budget.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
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
constexpr std::size_t kFraming = 32;
constexpr int kSilent = 8;
constexpr int kEach = 2;
constexpr std::size_t kTurns = 4;
constexpr int kSmallSocket = 64 << 10;
// Long beside the tablet that reads: its reply makes progress as soon as it reads.
constexpr std::chrono::seconds kStallLimit{1};

// Many tablets send and read nothing. What waits stays within the budget plus one reply per
// turn; their stalled replies close them, so the tablet that reads gets every reply; the
// closed tablets' bytes are given back.
TEST(ReplyBudget, ClosesTheTabletsThatReadNothingAndAnswersOneThatReads) {
    test::ScopedHome home;
    test::StandInCommands stand;
    const auto behind = stand.behind();
    test::TabletOnServer s([&](RemoteApp& remote) {
        behind(remote);
        remote.reply_budget = kBudget;
        remote.lane_turns = kTurns;
        remote.stalled_write_limit = kStallLimit;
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
            << "reply " << id << " to the tablet that reads: " << reply.substr(0, 40) << "; "
            << replies.closed() << " tablets closed, " << replies.waiting() << " bytes wait";
    }
    EXPECT_LE(replies.peak(), kBudget + kTurns * (kReply + kFraming))
        << "reply bytes waited for all tablets; " << stand.bigs << " requests ran, at most "
        << replies.most_turns() << " at once";
    EXPECT_TRUE(test::eventually([&] { return replies.closed() == kSilent; }))
        << replies.closed() << " of the " << kSilent << " tablets that read nothing closed";

    silent.clear();
    EXPECT_TRUE(test::eventually([&] { return replies.waiting() == 0; }))
        << replies.waiting() << " reply bytes of closed tablets still counted";
}

// Over the budget no request of a lane starts, and a tablet with one read and not answered
// is read no more: one tablet that reads nothing fills the budget with one large reply; four
// more, and the tablet that reads, wait with their requests until the budget frees, the
// second requests of the four unread.
TEST(ReplyBudget, StartsNoRequestOverTheBudget) {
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
        remote.stalled_write_limit = std::chrono::hours(1);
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

    std::vector<std::unique_ptr<test::TabletClient>> held;
    for (int t = 1; t <= kTablets; ++t) {
        held.push_back(std::make_unique<test::TabletClient>(s.port));
        ASSERT_FALSE(held.back()->open_ws(s.port, s.key));
        for (std::uint64_t id = 1; id <= 2; ++id) {
            ASSERT_FALSE(held.back()->send(test::request_frame(id, "echo", t)));
        }
    }
    ASSERT_FALSE(s.tablet->send(test::request_frame(1, "echo", 0)));
    // Each waits for a turn, and to be read again.
    ASSERT_TRUE(test::eventually([&] { return replies.waiters() == 2 * (kTablets + 1); }))
        << replies.waiters() << " waits for the budget";
    EXPECT_EQ(posted, 1) << "requests started over the budget, the filler's among them";

    filler.reset();  // the budget frees: every request runs
    EXPECT_EQ(s.tablet->receive(), R"({"id":1,"ok":0})");
    for (int t = 1; t <= kTablets; ++t) {
        for (int id = 1; id <= 2; ++id) {
            EXPECT_EQ(held[t - 1]->receive(), fmt::format(R"({{"id":{},"ok":{}}})", id, t));
        }
    }
    held.clear();
    EXPECT_TRUE(test::eventually([&] { return replies.waiting() == 0; }))
        << replies.waiting() << " reply bytes of closed tablets still counted";
}

}  // namespace
}  // namespace qor
