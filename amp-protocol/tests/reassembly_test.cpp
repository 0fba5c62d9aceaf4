/*
 * Checks how the segments of one long message are joined again and which error text a wrong
 * segment yields. A Fixture encodes one message that needs three segments and one that fits a
 * single datagram; feed pushes datagrams one at a time through header parsing and
 * reassemble_segment and reduces the outcome to a short text. The Reassembly carries the open
 * message from one call to the next, so the order of the feed calls matters throughout. The later
 * tests also look into its buffer directly.
 */
#include "amp/reassembly.hpp"

#include <gtest/gtest.h>

#include <string>

namespace amp {
namespace {

// A three-segment message (1013-byte body) and a one-segment message.
struct Fixture {
    AmpMessage long_message{.code = 0x0266, .channel = 1, .payload = Bytes(1000, 0x5A)};
    AmpMessage short_message{.code = 0x020A, .payload = {0x01}};
    // Members are initialised in declaration order, so both messages must stay above the encodings
    // made from them.
    std::vector<Bytes> segments = *encode_segmented(long_message);
    Bytes single = *encode_datagram(short_message);
};

// Feeds one datagram; the outcome as "incomplete", "long", "short" or the error text.
std::string feed(Reassembly& state, ByteView datagram, const Fixture& f) {
    auto header = parse_datagram_header(datagram);
    if (!header) return error_text(header.error());
    auto outcome = reassemble_segment(state, *header, datagram.subspan(kHeaderSize));
    if (!outcome) return error_text(outcome.error());
    if (std::holds_alternative<Incomplete>(*outcome)) return "incomplete";
    const auto& message = std::get<AmpMessage>(*outcome);
    if (message == f.long_message) return "long";
    if (message == f.short_message) return "short";
    return "other";
}

// Takes the datagram by value, so the caller's segment keeps its own numbers. The count sits in
// byte 4 and the index in byte 7, the reverse of the parameter order.
Bytes with_index(Bytes datagram, std::uint8_t index, std::uint8_t count) {
    datagram[4] = count;
    datagram[7] = index;
    return datagram;
}

TEST(Reassembly, FollowsTheSequenceRules) {
    const Fixture f;
    const Bytes s1 = f.segments[0], s2 = f.segments[1], s3 = f.segments[2];
    Bytes oversized = s3;
    // The body has 1013 bytes and segment 3 starts at 900, so it carries 113; one more would reach
    // 1014.
    oversized.resize(oversized.size() + 1, 0);  // runs one byte past the body's end
    struct Case {
        const char* name;
        std::vector<std::pair<Bytes, std::string>> steps;
    };
    // A repeated segment 2 must not count twice, or the third step would already complete the
    // message. After a second segment 1 the earlier segment 2 no longer counts, so segment 3 still
    // leaves the message incomplete. Out-of-range numbers and a single datagram leave an open
    // message as it was, which the steps after them show by finishing it.
    const Case cases[] = {
        {"in order", {{s1, "incomplete"}, {s2, "incomplete"}, {s3, "long"}}},
        {"out of order", {{s1, "incomplete"}, {s3, "incomplete"}, {s2, "long"}}},
        {"repeated segment",
         {{s1, "incomplete"}, {s2, "incomplete"}, {s2, "incomplete"}, {s3, "long"}}},
        {"new first segment discards",
         {{s1, "incomplete"},
          {s2, "incomplete"},
          {s1, "incomplete"},
          {s3, "incomplete"},
          {s2, "long"}}},
        {"no start", {{s2, "Segment 2 ohne Anfang"}}},
        {"after completion",
         {{s1, "incomplete"}, {s2, "incomplete"}, {s3, "long"}, {s3, "Segment 3 ohne Anfang"}}},
        {"single while open",
         {{s1, "incomplete"}, {f.single, "short"}, {s2, "incomplete"}, {s3, "long"}}},
        {"index zero leaves open message",
         {{s1, "incomplete"},
          {with_index(s2, 0, 3), "ungültiges Segment 0/3"},
          {s2, "incomplete"},
          {s3, "long"}}},
        {"index above count",
         {{s1, "incomplete"},
          {with_index(s2, 3, 2), "ungültiges Segment 3/2"},
          {s2, "incomplete"},
          {s3, "long"}}},
        {"single numbered zero", {{with_index(f.single, 0, 1), "ungültiges Segment 0/1"}}},
        {"count zero", {{with_index(f.single, 1, 0), "ungültiges Segment 1/0"}}},
        {"other count is no match",
         {{s1, "incomplete"}, {with_index(s2, 2, 4), "Segment 2 ohne Anfang"}}},
        {"past the end",
         {{s1, "incomplete"},
          {oversized, "ungültiges Segment 3/3"},
          {s2, "incomplete"},
          {s3, "long"}}},
    };
    for (const Case& c : cases) {
        Reassembly state;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(feed(state, c.steps[i].first, f), c.steps[i].second)
                << c.name << ", step " << i + 1;
        }
    }
}

TEST(Reassembly, ClosesEvenWhenTheJoinedBodyIsBad) {
    const Fixture f;
    Bytes s3 = f.segments[2];
    s3.back() ^= 0xFF;  // breaks the sum
    Reassembly state;
    EXPECT_EQ(feed(state, f.segments[0], f), "incomplete");
    EXPECT_EQ(feed(state, f.segments[1], f), "incomplete");
    EXPECT_EQ(feed(state, s3, f), "Trailer stimmt nicht");
    // The error concerns the joined body, once all three segments are in, so there is nothing left
    // to resume: the state is closed and its buffer empty.
    EXPECT_FALSE(state.is_open());
    EXPECT_TRUE(state.buffer.empty());
}

TEST(Reassembly, ShortSegmentsLeaveZeros) {
    // Segments need not be 450 bytes long: a short first segment leaves zeros behind it.
    const Fixture f;
    Bytes s1 = f.segments[0];
    s1.resize(kHeaderSize + 10);
    Reassembly state;
    EXPECT_EQ(feed(state, s1, f), "incomplete");
    // The buffer has the full body length from the first segment on, whatever that segment
    // carries. Ten body bytes were fed, so index 9 is the last one written.
    ASSERT_EQ(state.buffer.size(), 1013u);
    EXPECT_EQ(state.buffer[9], f.long_message.selector);
    EXPECT_EQ(state.buffer[10], 0);
}

TEST(Reassembly, ANewStartLeavesNothingOfTheMessageItReplaces) {
    // A long segment 2, then a new start and a short segment 2: zeros behind the short one.
    const Fixture f;
    Reassembly state;
    EXPECT_EQ(feed(state, f.segments[0], f), "incomplete");
    EXPECT_EQ(feed(state, f.segments[1], f), "incomplete");
    EXPECT_EQ(feed(state, f.segments[0], f), "incomplete");
    Bytes s2 = f.segments[1];
    s2.resize(kHeaderSize + 10);
    EXPECT_EQ(feed(state, s2, f), "incomplete");
    ASSERT_EQ(state.buffer.size(), 1013u);
    EXPECT_EQ(state.buffer[kSegmentSize + 9], f.segments[1][kHeaderSize + 9]);
    // The short segment covers 450 to 459. Bytes 460 to 899 would still hold the 0x5A payload if
    // the second start had kept the old buffer.
    for (std::size_t i = kSegmentSize + 10; i < 2 * kSegmentSize; ++i) {
        ASSERT_EQ(state.buffer[i], 0) << i;
    }
    // A repeated segment writes only its own bytes, as before.
    EXPECT_EQ(feed(state, f.segments[1], f), "incomplete");
    EXPECT_EQ(feed(state, s2, f), "incomplete");
    // Index 899 is the last byte of segment 2. The short repeat rewrote only 450 to 459, so the
    // full segment's byte is still there.
    EXPECT_EQ(state.buffer[2 * kSegmentSize - 1], f.segments[1].back());
}

}  // namespace
}  // namespace amp
