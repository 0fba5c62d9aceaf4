/*
 * Tests two kinds of channel: a request channel with many senders and one receiver, and a reply
 * channel for a single answer. A request can carry a reply sender, so dropping the request, queued
 * or taken, must close the reply its asker waits for. Waits run on a ManualClock, so deadlines of
 * minutes cost no real time. The threaded tests first let the waiter fall asleep and then act.
 */
#include "platform/channel.hpp"

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace qor {
namespace {

using namespace std::chrono_literals;

// A request that carries a reply channel, as the session requests do.
struct Ask {
    int question;
    ReplySender<std::string> reply;
};
using Request = std::variant<int, Ask>;

TEST(RequestChannel, DeliversInOrderFromManySenders) {
    auto [sender, receiver] = make_request_channel<int>();
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([copy = sender, t] {
            // The value carries its sender and its position: sender 2's item 57 is 2057, which the
            // receiving side splits by 1000 into 2 and 57.
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(copy.send(t * 1000 + i));
        });
    }
    for (auto& thread : threads) thread.join();
    // Starts at -1 so that a sender's first item, 0, passes the strict comparison.
    std::vector<int> last(3, -1);
    for (int n = 0; n < 300; ++n) {
        auto value = receiver.try_receive();
        ASSERT_TRUE(value) << n;
        const int t = *value / 1000;
        EXPECT_GT(*value % 1000, last[t]);  // each sender's values keep their order
        last[t] = *value % 1000;
    }
    EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(RequestChannel, AGoneReceiverRefusesAndClosesCarriedReplies) {
    ManualClock clock;
    auto [sender, receiver] = make_request_channel<Request>();
    auto [queued_reply, queued_wait] = make_reply_channel<std::string>();
    ASSERT_TRUE(sender.send(Ask{1, std::move(queued_reply)}));
    {
        auto gone = std::move(receiver);  // dropped here, with the queued request
    }
    // The deadline is already reached, so this cannot sleep. Closed rather than TimedOut shows
    // that dropping the queue destroyed the reply sender inside it.
    EXPECT_EQ(queued_wait.receive_until(clock, clock.now()), std::unexpected(ReplyError::Closed));

    auto [late_reply, late_wait] = make_reply_channel<std::string>();
    // A refused request is not kept: its reply sender is destroyed too, and the asker learns at
    // once that no answer will come.
    EXPECT_FALSE(sender.send(Ask{2, std::move(late_reply)}));
    EXPECT_EQ(late_wait.receive_until(clock, clock.now()), std::unexpected(ReplyError::Closed));
}

TEST(ReplyChannel, CarriesOneValue) {
    ManualClock clock;
    auto [reply, wait] = make_reply_channel<std::string>();
    EXPECT_TRUE(reply.send("done"));
    EXPECT_FALSE(reply.send("twice"));  // spent
    EXPECT_EQ(wait.receive_until(clock, clock.now()), "done");
    // After the one value has been taken the channel counts as closed, not as merely empty.
    EXPECT_EQ(wait.receive_until(clock, clock.now()), std::unexpected(ReplyError::Closed));

    auto [orphan, gone] = make_reply_channel<int>();
    { auto dropped = std::move(gone); }
    // With the receiver gone the send reports failure, so an answer nobody can read is not taken
    // for delivered.
    EXPECT_FALSE(orphan.send(1));
}

TEST(ReplyChannel, WaiterSeesTheSenderDroppedAtOnce) {
    ManualClock clock;
    auto [sender, receiver] = make_request_channel<Request>();
    auto [reply, wait] = make_reply_channel<std::string>();
    sender.send(Ask{5, std::move(reply)});
    std::expected<std::string, ReplyError> got = "unset";
    std::thread waiter([&, &wait = wait] { got = wait.receive_until(clock, clock.now() + 600s); });
    // The waiter must be asleep before the request is dropped, or the test would only show that a
    // closed channel is noticed on entry. The clock never moves here, so only the drop can end the
    // wait.
    clock.await_waiters(1);
    receiver.try_receive();  // the worker takes the request and drops it unanswered
    waiter.join();
    EXPECT_EQ(got, std::unexpected(ReplyError::Closed));
}

TEST(ReplyChannel, DeadlineFollowsTheClock) {
    ManualClock clock;
    auto [reply, wait] = make_reply_channel<int>();
    std::expected<int, ReplyError> got = 0;
    std::thread waiter([&, &wait = wait] { got = wait.receive_until(clock, clock.now() + 600s); });
    clock.await_waiters(1);
    // 599 s leaves the deadline one second ahead, and the next step lands exactly on 600 s, which
    // already counts as timed out.
    clock.advance(599s);
    clock.advance(1s);
    waiter.join();
    EXPECT_EQ(got, std::unexpected(ReplyError::TimedOut));
    EXPECT_TRUE(reply.send(9));  // the receiver still exists; a late value is kept for it
    EXPECT_EQ(wait.receive_until(clock, clock.now()), 9);
}

TEST(ReplyChannel, ValueSentWhileWaitingArrives) {
    ManualClock clock;
    auto [reply, wait] = make_reply_channel<std::vector<std::uint8_t>>();
    std::expected<std::vector<std::uint8_t>, ReplyError> got;
    std::thread waiter([&, &wait = wait] { got = wait.receive_until(clock, clock.now() + 20s); });
    clock.await_waiters(1);
    std::thread worker([reply = std::move(reply)]() mutable { reply.send({1, 2, 3}); });
    // The worker's sender may be gone before the waiter looks, and the value must still arrive
    // instead of Closed.
    worker.join();
    waiter.join();
    EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace qor
