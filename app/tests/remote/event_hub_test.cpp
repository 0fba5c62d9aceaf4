/*
 * Checks how texts published to an EventHub reach its readers, how a slow reader loses texts, and
 * how a FanOutSink feeds the hub. Each reader keeps its own position and skip count over texts
 * that the hub holds in common, so the tests subscribe before they publish: a text published with
 * nobody subscribed is gone. Most cases run on one thread and empty a reader with drain, while the
 * threaded one uses read_run, which checks every text against the skip count.
 */
#include "remote/event_hub.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/patience.hpp"

namespace qor {
namespace {

// Stops at the first empty answer, so it never waits. The two dereferences go through the optional
// and then through the pointer to the shared text.
std::vector<std::string> drain(EventHub::Reader& reader) {
    std::vector<std::string> texts;
    while (auto text = reader.next()) texts.push_back(**text);
    return texts;
}

// The upper end is left out: numbered(44, 300) gives "44" to "299", which is 256 texts.
std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> texts;
    for (int i = from; i < to; ++i) texts.push_back(std::to_string(i));
    return texts;
}

// Reads the numbered texts until `last` arrives. Each must follow the one before by one more
// than the reader skipped in between; answers the first that does not, or where it got stuck.
std::string read_run(EventHub::Reader& reader, int last) {
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    int previous = -1;
    while (previous != last) {
        // Taken before next(), because that call is what raises the count when the reader has
        // fallen behind. With previous at 9 and 44 texts skipped during the call, the text must be
        // 9 + 1 + 44 = 54.
        const std::uint64_t skipped_before = reader.skipped();
        const auto text = reader.next();
        if (!text) {
            // The deadline covers the whole run but is looked at only when nothing is waiting, so
            // a reader that still gets texts is not cut off.
            if (std::chrono::steady_clock::now() > deadline) {
                return fmt::format("stuck after {}", previous);
            }
            std::this_thread::yield();
            continue;
        }
        const int value = std::stoi(**text);
        const auto skipped = static_cast<int>(reader.skipped() - skipped_before);
        if (value != previous + 1 + skipped) {
            return fmt::format("{} after {} with {} skipped", value, previous, skipped);
        }
        previous = value;
    }
    return "";
}

TEST(EventHub, WithoutReadersTextsAreDropped) {
    auto hub = EventHub::create();
    EXPECT_FALSE(hub->has_readers());
    hub->publish("before");
    auto reader = hub->subscribe({});
    EXPECT_TRUE(hub->has_readers());
    EXPECT_EQ(reader.next(), std::nullopt);
    hub->publish("after");
    EXPECT_EQ(drain(reader), std::vector<std::string>{"after"});
}

TEST(EventHub, EveryReaderGetsTheSameTextInOrder) {
    auto hub = EventHub::create();
    auto first = hub->subscribe({});
    auto second = hub->subscribe({});
    hub->publish("a");
    hub->publish("b");
    auto one = first.next();
    auto other = second.next();
    ASSERT_TRUE(one && other);
    // Compares the addresses, not the contents: equal strings in two copies would fail here.
    EXPECT_EQ(one->get(), other->get());  // formatted once, shared by both
    EXPECT_EQ(drain(first), std::vector<std::string>{"b"});
    EXPECT_EQ(drain(second), std::vector<std::string>{"b"});
}

TEST(EventHub, AReaderThatFallsBehindSkipsToTheOldestHeld) {
    auto hub = EventHub::create();
    auto slow = hub->subscribe({});
    auto keeping_up = hub->subscribe({});
    std::vector<std::string> kept;
    for (int i = 0; i < 300; ++i) {
        hub->publish(std::to_string(i));
        auto text = keeping_up.next();
        ASSERT_TRUE(text);
        kept.push_back(**text);
    }
    EXPECT_EQ(kept, numbered(0, 300));
    // The hub holds 256 texts, so of 300 the oldest 44 are gone and the slow reader goes on at
    // "44".
    EXPECT_EQ(drain(slow), numbered(300 - 256, 300));
    EXPECT_EQ(slow.skipped(), 300u - 256);
    EXPECT_EQ(keeping_up.skipped(), 0u);
    // Exactly the capacity behind loses nothing.
    for (int i = 0; i < 256; ++i) hub->publish(std::to_string(i));
    EXPECT_EQ(drain(slow), numbered(0, 256));
    // The count runs over the reader's whole life. It stays at the 44 from the first round, as the
    // second round lost nothing.
    EXPECT_EQ(slow.skipped(), 44u);
}

TEST(EventHub, ReadersOnTheirOwnThreadsGetAnIncreasingRunAndCountWhatTheyMissed) {
    constexpr int kTexts = 3000;
    constexpr int kSlowStart = 600;  // published before the slow reader starts: it must skip
    auto hub = EventHub::create();
    auto fast = hub->subscribe({});
    auto slow = hub->subscribe({});
    std::atomic<int> published = 0;
    std::string fast_fault;
    std::string slow_fault;
    {
        // Both threads are joined at the end of this block, so the fault strings are read only
        // after their writers have finished.
        std::jthread fast_thread([&] { fast_fault = read_run(fast, kTexts - 1); });
        std::jthread slow_thread([&] {
            const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
            while (published < kSlowStart && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            slow_fault = read_run(slow, kTexts - 1);
        });
        for (int i = 0; i < kTexts; ++i) {
            hub->publish(std::to_string(i));
            // Raised after the publish, so a reader that sees 600 here knows that at least 600
            // texts are already in the hub.
            ++published;
        }
    }
    EXPECT_EQ(fast_fault, "");
    EXPECT_EQ(slow_fault, "");
    // The slow reader subscribed before the first text, so everything pushed out before its first
    // read counts: at least 600 - 256 = 344.
    EXPECT_GE(slow.skipped(), kSlowStart - EventHub::kCapacity);
}

TEST(EventHub, WakesEachReaderUntilItLeaves) {
    auto hub = EventHub::create();
    int woken_a = 0;
    int woken_b = 0;
    auto a = hub->subscribe([&] { ++woken_a; });
    {
        auto b = hub->subscribe([&] { ++woken_b; });
        hub->publish("x");
    }
    // The second reader was destroyed with its block, so only the first callback runs for this
    // text.
    hub->publish("y");
    EXPECT_EQ(woken_a, 2);
    EXPECT_EQ(woken_b, 1);
}

TEST(EventHub, ANewReaderAfterTheLastLeftStartsEmpty) {
    auto hub = EventHub::create();
    {
        auto only = hub->subscribe({});
        hub->publish("held while read");
    }
    EXPECT_FALSE(hub->has_readers());
    auto next = hub->subscribe({});
    // The text held for the earlier reader must not turn up here, although nothing was published
    // since.
    EXPECT_EQ(next.next(), std::nullopt);
    hub->publish("new");
    EXPECT_EQ(drain(next), std::vector<std::string>{"new"});
}

TEST(RemoteEventText, PutsNameAndPayloadTogetherAsTheyStand) {
    struct Case {
        const char* name;
        std::string_view event;
        std::string_view payload;
        std::string_view text;
    };
    const Case cases[] = {
        {"status", "amp:status", R"({"state":"connected","message":null,"device_ip":"10.0.0.5"})",
         R"({"event":"amp:status","payload":{"state":"connected","message":null,"device_ip":"10.0.0.5"}})"},
        {"members keep their order", "amp:level", R"({"z":1,"a":2})",
         R"({"event":"amp:level","payload":{"z":1,"a":2}})"},
        {"a bare payload", "amp:mutes", "null", R"({"event":"amp:mutes","payload":null})"},
    };
    // The payload is put in as text, not parsed and written again: z stays ahead of a, where a
    // sorted JSON object would swap them.
    for (const Case& c : cases) EXPECT_EQ(remote_event_text(c.event, c.payload), c.text) << c.name;
}

TEST(BridgeToHub, ForwardsTheElevenEventsOnly) {
    FanOutSink sink;
    auto hub = EventHub::create();
    bridge_to_hub(sink, hub);
    auto reader = hub->subscribe({});
    for (std::string_view name : kForwardedEvents) sink.emit(name, "1");
    sink.emit("amp:other", "1");
    sink.emit("window:moved", "1");
    std::vector<std::string> expected;
    for (std::string_view name : kForwardedEvents) {
        // Doubled braces are how fmt writes a single one, so only the middle pair takes the name.
        expected.push_back(fmt::format(R"({{"event":"{}","payload":1}})", name));
    }
    EXPECT_EQ(drain(reader), expected);
}

}  // namespace
}  // namespace qor
