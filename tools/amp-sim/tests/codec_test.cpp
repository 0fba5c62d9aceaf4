/*
 * Checks the datagram codec in both directions: messages become exact bytes, and decode_body or,
 * across segments, Joiner turns them back.
 */
#include "amp_sim/codec.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace amp_sim {
namespace {

using ::test::hex;
using ::test::to_hex;

TEST(SimCodec, EncodesTheMuteWriteAsOneDatagram) {
    const auto datagrams = encode_datagrams(Message{.code = 0x010A, .payload = {0x01}});
    ASSERT_EQ(datagrams.size(), 1u);
    // The header carries segment count 01, body length 0E 00 (little-endian 14) and segment number
    // 01. The last byte sums the 13 body bytes before it: 55+0A+01+01+0E = 6F.
    EXPECT_EQ(to_hex(datagrams[0]),
              "03 D9 00 00 01 0E 00 01 00 00 55 0A 01 00 00 00 00 00 00 00 01 00 0E 6F");
    EXPECT_EQ(decode_body(ByteView(datagrams[0]).subspan(kHeaderBytes)),
              (Message{.code = 0x010A, .payload = {0x01}}));
}

TEST(SimCodec, AcknowledgementCopiesTheHeaderAndSetsTheFlag) {
    // Byte 8 goes from 00 to 01, and the body bytes 55 AA are dropped.
    EXPECT_EQ(to_hex(*ack_for(hex("03 D9 00 00 05 25 01 02 00 07 55 AA"))),
              "03 D9 00 00 05 25 01 02 01 07");
    // Shorter than a header, then a wrong first byte.
    EXPECT_FALSE(ack_for(hex("03 D9 00 00 05")));
    EXPECT_FALSE(ack_for(hex("04 D9 00 00 05 25 01 02 00 07")));
}

TEST(SimCodec, RefusesBodiesWithAWrongTrailer) {
    const Bytes good = hex("55 0A 01 00 00 00 00 00 00 00 01 00 0E 6F");
    Bytes wrong_sum = good;
    wrong_sum.back() = 0x70;
    Bytes longer = good;
    longer.push_back(0);
    Bytes bad_head = good;
    bad_head[0] = 0xAA;
    EXPECT_TRUE(decode_body(good));
    EXPECT_FALSE(decode_body(wrong_sum));
    EXPECT_FALSE(decode_body(longer));
    EXPECT_FALSE(decode_body(bad_head));
    EXPECT_FALSE(decode_body(hex("55 0A 01")));
}

TEST(SimCodec, JoinsSegmentsInAnyOrderAfterTheFirst) {
    const Message fir{.code = 0x012B, .channel = 2, .selector = 1, .payload = Bytes(2080, 0x3F)};
    const auto d = encode_datagrams(fir);
    ASSERT_EQ(d.size(), 5u);
    // 2080 payload bytes plus 13 of framing make 2093; four segments of 450 leave 293, sent as 25
    // 01.
    EXPECT_EQ(to_hex(ByteView(d[4]).first(kHeaderBytes)), "03 D9 00 00 05 25 01 05 00 00");

    Joiner joiner;
    EXPECT_FALSE(joiner.feed(d[2])) << "no first segment yet";
    EXPECT_FALSE(joiner.feed(d[0]));
    // The repeated 2 must not count towards completion: d[3] is still outstanding after these.
    for (std::size_t i : {4u, 2u, 2u, 1u}) EXPECT_FALSE(joiner.feed(d[i])) << i;
    EXPECT_EQ(joiner.feed(d[3]), fir);
    EXPECT_FALSE(joiner.feed(d[1])) << "closed after completing";
}

}  // namespace
}  // namespace amp_sim
