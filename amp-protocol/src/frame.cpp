/*
 * Builds and reads the two layers in which an AmpMessage travels: an inner body with head byte,
 * address fields, payload and trailer, and an outer datagram header that says which segment of the
 * body follows. encode_datagram and encode_segmented check the size first, then put write_header's
 * output in front of what encode_body made. On the receiving side parse_datagram_header and
 * build_ack share check_header, while parse_message_body expects a body already stripped of
 * headers and joined from its segments. Failures come back as ProtocolError values, which
 * error_text turns into display text.
 */
#include "amp/frame.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace amp {

namespace {

// Writes ten fixed bytes, the payload and a three-byte trailer. Callers compare the size with
// their limit first, because the length is cut to 16 bits here without a check.
Bytes encode_body(const AmpMessage& message) {
    const std::size_t n = message.payload.size() + kBodyOverhead;
    Bytes body;
    body.reserve(n);
    ByteWriter out(body);
    out.u8(kFrameHead);
    out.u16(message.code);
    out.u8(message.channel);
    out.u8(message.sub_index);
    out.u32(message.word);
    out.u8(message.selector);
    out.bytes(message.payload);
    const auto high = static_cast<std::uint8_t>(n >> 8);
    const auto low = static_cast<std::uint8_t>(n);
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // The length bytes count towards the sum, since parse_message_body adds up everything but the
    // last byte. For n = 300 they are 0x01 and 0x2C and add 45.
    sum = static_cast<std::uint8_t>(sum + high + low);
    out.u8(high);
    out.u8(low);
    out.u8(sum);
    return body;
}

// The ten bytes follow the order in which parse_datagram_header reads them. index counts from 1,
// and last is the length of the final segment, not of the one being written.
void write_header(ByteWriter& out, std::uint8_t count, std::uint16_t last, std::uint8_t index) {
    out.u16(kDataFlag);
    out.u16(0);
    out.u8(count);
    out.u16(last);
    out.u8(index);
    out.u8(0);
    out.u8(0);
}

// After success the callers may index the header bytes directly, so this has to run before any
// other access to the datagram.
Result<void> check_header(ByteView datagram) {
    if (datagram.size() < kHeaderSize) {
        return std::unexpected(error::TooShort{datagram.size(), kHeaderSize});
    }
    // The flag is expected low byte first.
    if (datagram[0] != (kDataFlag & 0xFF) || datagram[1] != (kDataFlag >> 8)) {
        return std::unexpected(error::BadDataFlag{});
    }
    return {};
}

}  // namespace

// The payload is left out on purpose of the comparison: two messages that give the same setting
// different values are equal here.
bool same_setting(const AmpMessage& a, const AmpMessage& b) {
    return a.code == b.code && a.channel == b.channel && a.sub_index == b.sub_index &&
           a.word == b.word && a.selector == b.selector;
}

// The visitor has no catch-all, so a new error alternative does not compile until it gets a
// handler here, and each handler must return std::string.
std::string error_text(const ProtocolError& error) {
    return std::visit(
        Overloaded{
            [](const error::TooShort& e) {
                return fmt::format("zu kurz: {} Byte, mindestens {} nötig", e.actual, e.minimum);
            },
            [](const error::BadDataFlag&) { return std::string("falsches data_flag"); },
            [](const error::BadFrameHead& e) {
                return fmt::format("falscher Rahmenkopf 0x{:02X}", e.found);
            },
            [](const error::BadTrailer&) { return std::string("Trailer stimmt nicht"); },
            [](const error::BadSegment& e) {
                return fmt::format("ungültiges Segment {}/{}", e.index, e.count);
            },
            [](const error::SegmentWithoutStart& e) {
                return fmt::format("Segment {} ohne Anfang", e.index);
            },
            [](const error::FrameTooLarge& e) {
                return fmt::format("Rahmen mit {} Byte passt nicht in ein Datagramm",
                                   e.body_length);
            },
            [](const error::UnsupportedLength& e) {
                return fmt::format("{}: length {} is not supported", e.label, e.length);
            },
            [](const error::VolumeOutOfRange&) {
                return std::string("Volume außerhalb des erlaubten Bereichs");
            },
            [](const error::DelayOutOfRange&) {
                return std::string("Delay außerhalb des erlaubten Bereichs");
            },
            [](const error::EqOutOfRange&) {
                return std::string("EQ-Wert außerhalb des erlaubten Bereichs");
            },
            [](const error::LimiterOutOfRange&) {
                return std::string("Limiter-Wert außerhalb des erlaubten Bereichs");
            },
            [](const error::InvalidName&) {
                return std::string("Name too long or with characters outside ASCII");
            },
            [](const error::BackupPacketMismatch& e) {
                return fmt::format("Backup packet {}/{} does not fit", e.index, e.count);
            },
            [](const error::ImageSizeMismatch& e) {
                return fmt::format("Preset memory does not fit: {}", e.detail);
            },
            [](const error::NoSuchSlot& e) {
                // Slots count from 0 in the code and from 1 for the reader, so slot 0 is shown as
                // 1.
                return fmt::format("Memory slot {} does not exist", e.slot + 1);
            },
        },
        error);
}

Result<DatagramHeader> parse_datagram_header(ByteView datagram) {
    if (auto checked = check_header(datagram); !checked) {
        return std::unexpected(checked.error());
    }
    // Reading starts behind the two flag bytes that check_header has compared. The segment fields
    // are returned as received.
    ByteReader in(datagram, 2);
    DatagramHeader header;
    header.reserved = in.u16();
    header.segment_count = in.u8();
    header.last_segment_len = in.u16();
    header.segment_index = in.u8();
    header.ack_flag = in.u8();
    header.tag = in.u8();
    return header;
}

Result<Bytes> build_ack(ByteView datagram) {
    if (auto checked = check_header(datagram); !checked) {
        return std::unexpected(checked.error());
    }
    // The first eight bytes, flag to segment index, are echoed so the sender can match the
    // acknowledgement to its segment. Byte 8 becomes the set ack flag and byte 9 repeats the tag.
    Bytes ack(datagram.begin(), datagram.begin() + 8);
    ack.push_back(1);
    ack.push_back(datagram[9]);
    return ack;
}

Result<AmpMessage> parse_message_body(ByteView body) {
    const std::size_t n = body.size();
    // This test must come first, as the trailer is addressed backwards from the end.
    if (n < kBodyOverhead) {
        return std::unexpected(error::TooShort{n, kBodyOverhead});
    }
    if (body[0] != kFrameHead) {
        return std::unexpected(error::BadFrameHead{body[0]});
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        sum = static_cast<std::uint8_t>(sum + body[i]);
    }
    // The stated length is high byte first and covers the whole body, trailer included, so a cut
    // or extended body fails.
    const std::size_t stated = (std::size_t{body[n - 3]} << 8) | body[n - 2];
    if (stated != n || sum != body[n - 1]) {
        return std::unexpected(error::BadTrailer{});
    }
    ByteReader in(body, 1);
    AmpMessage message;
    message.code = in.u16();
    message.channel = in.u8();
    message.sub_index = in.u8();
    message.word = in.u32();
    message.selector = in.u8();
    ByteView payload = in.take(n - kBodyOverhead);
    message.payload.assign(payload.begin(), payload.end());
    return message;
}

Result<Bytes> encode_datagram(const AmpMessage& message) {
    const std::size_t n = message.payload.size() + kBodyOverhead;
    if (n > kSegmentSize) {
        return std::unexpected(error::FrameTooLarge{n});
    }
    Bytes datagram;
    datagram.reserve(kHeaderSize + n);
    ByteWriter out(datagram);
    write_header(out, 1, static_cast<std::uint16_t>(n), 1);
    out.bytes(encode_body(message));
    return datagram;
}

Result<std::vector<Bytes>> encode_segmented(const AmpMessage& message) {
    const std::size_t n = message.payload.size() + kBodyOverhead;
    // Rounds up: with S = kSegmentSize, n = 2S + 5 gives three segments and n = 2S gives two.
    const std::size_t count = (n + kSegmentSize - 1) / kSegmentSize;
    if (count > kMaxSegments || n > kMaxBodyLength) {
        return std::unexpected(error::FrameTooLarge{n});
    }
    const Bytes body = encode_body(message);
    // An exact multiple leaves remainder 0 although the last segment is full, so S is used then. n
    // = 2S + 5 gives 5, n = 2S gives S.
    const auto last =
        static_cast<std::uint16_t>(n % kSegmentSize == 0 ? kSegmentSize : n % kSegmentSize);
    std::vector<Bytes> datagrams;
    datagrams.reserve(count);
    // k runs from 1 because it is also the index sent in the header.
    for (std::size_t k = 1; k <= count; ++k) {
        const std::size_t begin = (k - 1) * kSegmentSize;
        const std::size_t end = std::min(k * kSegmentSize, n);
        Bytes datagram;
        datagram.reserve(kHeaderSize + end - begin);
        ByteWriter out(datagram);
        write_header(out, static_cast<std::uint8_t>(count), last, static_cast<std::uint8_t>(k));
        out.bytes(ByteView(body).subspan(begin, end - begin));
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

}  // namespace amp
