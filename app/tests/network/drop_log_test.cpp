#include "network/drop_log.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "amp/frame.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kA = 0x0A000005;  // 10.0.0.5
constexpr std::uint32_t kB = 0x0A000006;

class DropLogTest : public ::testing::Test {
protected:
    void drop(std::uint32_t sender, const char* reason, int n, Clock::Duration at = {}) {
        for (int i = 1; i <= n; ++i)
            log.dropped(sender, reason, fmt::format("{} {}", reason, i), start + at);
    }
    std::vector<std::string> taken() { return std::exchange(lines, {}); }

    const Clock::TimePoint start = ManualClock().now();
    std::vector<std::string> lines;
    DropLog log{[this](std::string_view line) { lines.emplace_back(line); }};
};

TEST_F(DropLogTest, AFewLinesASecondForEachSenderAndReasonThenTheCount) {
    drop(kA, "sum", 8);
    drop(kA, "segment", 1);
    drop(kB, "sum", 1);
    EXPECT_EQ(taken(),
              (std::vector<std::string>{"Paket verworfen: sum 1", "Paket verworfen: sum 2",
                                        "Paket verworfen: sum 3", "Paket verworfen: sum 4",
                                        "Paket verworfen: sum 5", "Paket verworfen: segment 1",
                                        "Paket verworfen: sum 1"}));
    log.flush(start + 999ms);
    EXPECT_TRUE(taken().empty());
    log.flush(start + 1s);
    EXPECT_EQ(taken(), std::vector<std::string>{
                           "Paket verworfen: 3 weitere von 10.0.0.5 ausgelassen, zuletzt: sum 8"});

    // The next second starts afresh; one that left nothing out tells nothing.
    drop(kA, "sum", 1, 1500ms);
    log.flush(start + 3s);
    EXPECT_EQ(taken(), std::vector<std::string>{"Paket verworfen: sum 1"});
}

TEST_F(DropLogTest, ADropAfterTheSecondTellsTheCountFirst) {
    drop(kA, "sum", 6);
    taken();
    drop(kA, "sum", 1, 1s);
    EXPECT_EQ(taken(), (std::vector<std::string>{
                           "Paket verworfen: 1 weitere von 10.0.0.5 ausgelassen, zuletzt: sum 6",
                           "Paket verworfen: sum 1"}));
}

// 240 flooding senders write the cap and one line a second that tells the rest, however
// many of them also left lines of their own out.
TEST_F(DropLogTest, AllSendersTogetherWriteAtMostTheCapASecond) {
    for (int round = 0; round < 8; ++round) {
        for (std::uint32_t sender = 1; sender <= 240; ++sender)
            log.dropped(sender, "sum", fmt::format("x {}", sender), start + round * 1ms);
    }
    const std::vector<std::string> first = taken();
    ASSERT_EQ(first.size(), kDropLinesAllSenders);
    EXPECT_EQ(first.front(), "Paket verworfen: x 1");
    EXPECT_EQ(first.back(), "Paket verworfen: x 20");

    log.flush(start + 1s);
    // 1920 refused, 20 written: the rest is told together.
    EXPECT_EQ(taken(), std::vector<std::string>{"Paket verworfen: 1900 weitere von weiteren "
                                                "Absendern ausgelassen, zuletzt: x 240"});

    // A quiet sender in the next second is written again.
    drop(kA, "sum", 1, 1500ms);
    EXPECT_EQ(taken(), std::vector<std::string>{"Paket verworfen: sum 1"});
}

// Beyond the senders followed at once, lines are counted together.
TEST_F(DropLogTest, SendersBeyondTheFollowedOnesAreCountedTogether) {
    for (std::uint32_t sender = 1; sender <= 256 + 10; ++sender)
        log.dropped(sender, "sum", "x", start);
    EXPECT_EQ(taken().size(), kDropLinesAllSenders);
    log.flush(start + 1s);
    EXPECT_EQ(taken(),
              std::vector<std::string>{"Paket verworfen: 246 weitere von weiteren Absendern "
                                       "ausgelassen, zuletzt: x"});
}

// A protocol error becomes words only for a line that tells it.
TEST_F(DropLogTest, AProtocolErrorIsToldInItsOwnWords) {
    const amp::ProtocolError error = amp::error::SegmentWithoutStart{2};
    for (int i = 0; i < 7; ++i) log.dropped(kA, error, start);
    log.flush(start + 1s);
    const std::vector<std::string> got = taken();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "Paket verworfen: " + amp::error_text(error));
    EXPECT_EQ(got[5], "Paket verworfen: 2 weitere von 10.0.0.5 ausgelassen, zuletzt: " +
                          amp::error_text(error));
}

}  // namespace
}  // namespace qor
