/*
 * Checks how a message is wrapped into a body and split over datagrams, and how both are read
 * back. A body adds 13 bytes around the payload, and each datagram puts a 10-byte header before at
 * most 450 body bytes. The receiving side is modelled in the segment test: parse each header,
 * strip it, join the pieces, then parse the body. Refusals are compared by their user-visible text
 * or error value.
 */
#include "amp/frame.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace amp {
namespace {

using ::test::hex;
using ::test::to_hex;

// The payload runs 0, 7, 14 and so on, modulo 256. Neighbouring segments start 450 bytes apart,
// which is no multiple of the pattern's 256-byte period, so swapped or misplaced segments change
// the result.
AmpMessage with_payload(std::size_t size) {
    AmpMessage m;
    m.code = 0x0127;
    m.channel = 2;
    m.sub_index = 3;
    m.selector = 1;
    m.payload.resize(size);
    for (std::size_t i = 0; i < size; ++i) m.payload[i] = static_cast<std::uint8_t>(i * 7);
    return m;
}

TEST(Frame, EncodesTheMuteExampleAsOneDatagram) {
    AmpMessage m{.code = 0x010A, .payload = {0x01}};
    auto datagram = encode_datagram(m);
    ASSERT_TRUE(datagram);
    // The first 10 bytes are the header: one segment, last length 0E 00 (14, low byte first),
    // index 1. The body starts at 55, and its final 6F is the sum of the 13 bytes before it: 55 +
    // 0A + 01 + 01 + 0E.
    EXPECT_EQ(to_hex(*datagram),
              "03 D9 00 00 01 0E 00 01 00 00 55 0A 01 00 00 00 00 00 00 00 01 00 0E 6F");
}

TEST(Frame, BodyRoundTripsWithEveryField) {
    // No payload, one byte, and the largest that still fits one datagram: 437 + 13 = 450.
    for (std::size_t size : {0u, 1u, 437u}) {
        AmpMessage m = with_payload(size);
        m.word = 0xA1B2C3D4;  // a received word is carried unchanged
        auto datagram = encode_datagram(m);
        ASSERT_TRUE(datagram) << size;
        // 23 is the 10-byte header plus the 13 bytes that frame the payload.
        EXPECT_EQ(datagram->size(), size + 23);
        auto back = parse_message_body(ByteView(*datagram).subspan(kHeaderSize));
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(*back, m) << size;
    }
}

TEST(Frame, RefusesBadBodies) {
    const Bytes good = hex("55 0A 01 00 00 00 00 00 00 00 01 00 0E 6F");
    Bytes wrong_sum = good;
    wrong_sum.back() = 0x70;
    Bytes longer = good;
    longer.push_back(0);
    // Exactly 13 bytes pass the length check, so the wrong first byte is what gets reported. The
    // twelve-byte case has the right head instead and fails on length alone.
    Bytes bad_head(13, 0);
    bad_head[0] = 0xAA;
    struct Case {
        const char* name;
        Bytes body;
        std::string text;
    };
    const Case cases[] = {
        {"sum off by one", wrong_sum, "Trailer stimmt nicht"},
        {"zero appended", longer, "Trailer stimmt nicht"},
        {"wrong head", bad_head, "falscher Rahmenkopf 0xAA"},
        {"twelve bytes", Bytes(12, 0x55), "zu kurz: 12 Byte, mindestens 13 nötig"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_message_body(c.body);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(error_text(parsed.error()), c.text) << c.name;
    }
    // No proper prefix may pass as a message, including the empty one; a body that is still
    // missing segments is thus refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(parse_message_body(ByteView(good).first(n))) << n;
    }
}

TEST(Frame, SegmentsLongBodies) {
    struct Case {
        const char* name;
        std::size_t payload;
        std::size_t segments;
        std::uint16_t last;
    };
    // Segments and last length follow from payload + 13 divided by 450. For 438 the body is 451,
    // giving one full segment and 1 byte; 887 fills two exactly, and the last length is then 450,
    // not 0. The largest body, 65535, is 145 full segments and 285 bytes.
    const Case cases[] = {
        {"one segment", 437, 1, 450},
        {"one byte over", 438, 2, 1},
        {"two full segments", 887, 2, 450},
        {"FIR upload", 2080, 5, 293},
        {"restore packet", 2054, 5, 267},
        {"largest body", kMaxBodyLength - kBodyOverhead, 146, 285},
    };
    for (const Case& c : cases) {
        const AmpMessage m = with_payload(c.payload);
        auto datagrams = encode_segmented(m);
        ASSERT_TRUE(datagrams) << c.name;
        ASSERT_EQ(datagrams->size(), c.segments) << c.name;
        Bytes body;
        for (std::size_t k = 0; k < datagrams->size(); ++k) {
            auto header = parse_datagram_header((*datagrams)[k]);
            ASSERT_TRUE(header) << c.name;
            EXPECT_EQ(header->segment_count, c.segments) << c.name;
            // Segment numbers on the wire start at 1.
            EXPECT_EQ(header->segment_index, k + 1) << c.name;
            // Each datagram carries the length of the last segment, not its own, so the total size
            // can be worked out from whichever arrives first.
            EXPECT_EQ(header->last_segment_len, c.last) << c.name;
            body.insert(body.end(), (*datagrams)[k].begin() + kHeaderSize, (*datagrams)[k].end());
        }
        auto back = parse_message_body(body);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(*back, m) << c.name;
        // A message that fits one datagram must be encoded identically by both functions.
        if (c.segments == 1) {
            EXPECT_EQ(datagrams->front(), *encode_datagram(m)) << c.name;
        }
    }
}

TEST(Frame, RefusesBodiesTooLargeForTheirFrame) {
    // One byte above the limit: 438 + 13 = 451. The same message is accepted by encode_segmented.
    auto single = encode_datagram(with_payload(438));
    ASSERT_FALSE(single);
    EXPECT_EQ(error_text(single.error()), "Rahmen mit 451 Byte passt nicht in ein Datagramm");

    // The body length field is 16 bits: a longer body could never be read back.
    auto too_long = encode_segmented(with_payload(kMaxBodyLength - kBodyOverhead + 1));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), ProtocolError{error::FrameTooLarge{65536}});
}

TEST(Frame, ParsesHeadersAndBuildsAcknowledgements) {
    const Bytes received = hex("03 D9 00 00 05 25 01 02 00 07");
    auto header = parse_datagram_header(received);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (DatagramHeader{.reserved = 0,
                                       .last_segment_len = 0x0125,
                                       .segment_count = 5,
                                       .segment_index = 2,
                                       .ack_flag = 0,
                                       .tag = 7}));
    // The acknowledgement repeats the received header and changes only the ninth byte, the flag,
    // from 0 to 1. Index and tag are kept, so the sender can match it to its segment.
    auto ack = build_ack(received);
    ASSERT_TRUE(ack);
    EXPECT_EQ(to_hex(*ack), "03 D9 00 00 05 25 01 02 01 07");

    struct Case {
        const char* name;
        Bytes datagram;
        std::string text;
    };
    // build_ack refuses what the header parser refuses, with the same error, so no acknowledgement
    // is built from a malformed datagram.
    const Case cases[] = {
        {"five bytes", hex("03 D9 00 00 05"), "zu kurz: 5 Byte, mindestens 10 nötig"},
        {"flag swapped", hex("D9 03 00 00 01 0E 00 01 00 00"), "falsches data_flag"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_datagram_header(c.datagram);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(error_text(parsed.error()), c.text) << c.name;
        auto refused = build_ack(c.datagram);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(error_text(refused.error()), c.text) << c.name;
    }
}

TEST(Frame, ErrorTextsReadAsTheUserSeesThem) {
    struct Case {
        ProtocolError error;
        const char* text;
    };
    // Slots are stored from 0 but shown from 1, so slot 40 reads as 41. The frame head is padded
    // to two hex digits, as in 0x05.
    const Case cases[] = {
        {error::BadSegment{3, 2}, "ungültiges Segment 3/2"},
        {error::SegmentWithoutStart{2}, "Segment 2 ohne Anfang"},
        {error::BadFrameHead{0x05}, "falscher Rahmenkopf 0x05"},
        {error::UnsupportedLength{"Dump", 12}, "Dump: length 12 is not supported"},
        {error::VolumeOutOfRange{}, "Volume außerhalb des erlaubten Bereichs"},
        {error::DelayOutOfRange{}, "Delay außerhalb des erlaubten Bereichs"},
        {error::EqOutOfRange{}, "EQ-Wert außerhalb des erlaubten Bereichs"},
        {error::LimiterOutOfRange{}, "Limiter-Wert außerhalb des erlaubten Bereichs"},
        {error::InvalidName{}, "Name too long or with characters outside ASCII"},
        {error::BackupPacketMismatch{7, 272}, "Backup packet 7/272 does not fit"},
        {error::ImageSizeMismatch{"12 bytes"}, "Preset memory does not fit: 12 bytes"},
        {error::NoSuchSlot{40}, "Memory slot 41 does not exist"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(c.error), c.text);
    }
    // Adding or removing an error kind changes this number and fails the test, which points to the
    // texts that need a matching entry.
    EXPECT_EQ(std::variant_size_v<ProtocolError>, 16u);
}

}  // namespace
}  // namespace amp
