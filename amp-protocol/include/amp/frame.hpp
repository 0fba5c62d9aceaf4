// The message value, the protocol library's one error type, and datagram framing.
//
// A message travels as a body (head 0x55, function, access, channel, sub-index, word,
// selector, payload, big-endian body length, 8-bit sum) cut into segments of at most
// kSegmentSize bytes, each behind a 10-byte datagram header. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "amp/bytes.hpp"

namespace amp {

inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kSegmentSize = 450;
inline constexpr std::size_t kBodyOverhead = 13;  // head 10 bytes + length 2 + sum 1
inline constexpr std::size_t kMaxSegments = 255;
inline constexpr std::size_t kMaxBodyLength = 0xFFFF;  // the body length field is 16 bits
inline constexpr std::uint8_t kFrameHead = 0x55;
inline constexpr std::uint16_t kDataFlag = 0xD903;

// One request or reply. Two messages are the same setting when every field but the
// payload is equal (same_setting).
struct AmpMessage {
    // Low byte function number, high byte access (1 set, 2 request, 0 store).
    std::uint16_t code = 0;
    std::uint8_t channel = 0;
    std::uint8_t sub_index = 0;
    std::uint32_t word = 0;
    std::uint8_t selector = 0;  // 0 input side, 1 output side
    Bytes payload;

    std::uint8_t function() const { return static_cast<std::uint8_t>(code & 0xFF); }
    std::uint8_t access() const { return static_cast<std::uint8_t>(code >> 8); }

    bool operator==(const AmpMessage&) const = default;
};

bool same_setting(const AmpMessage& a, const AmpMessage& b);

namespace error {
struct TooShort {
    std::size_t actual;
    std::size_t minimum;
    bool operator==(const TooShort&) const = default;
};
struct BadDataFlag {
    bool operator==(const BadDataFlag&) const = default;
};
struct BadFrameHead {
    std::uint8_t found;
    bool operator==(const BadFrameHead&) const = default;
};
struct BadTrailer {
    bool operator==(const BadTrailer&) const = default;
};
struct BadSegment {
    std::uint8_t index;
    std::uint8_t count;
    bool operator==(const BadSegment&) const = default;
};
struct SegmentWithoutStart {
    std::uint8_t index;
    bool operator==(const SegmentWithoutStart&) const = default;
};
struct FrameTooLarge {
    std::size_t body_length;
    bool operator==(const FrameTooLarge&) const = default;
};
struct UnsupportedLength {
    std::string label;
    std::size_t length;
    bool operator==(const UnsupportedLength&) const = default;
};
struct VolumeOutOfRange {
    bool operator==(const VolumeOutOfRange&) const = default;
};
struct DelayOutOfRange {
    bool operator==(const DelayOutOfRange&) const = default;
};
struct EqOutOfRange {
    bool operator==(const EqOutOfRange&) const = default;
};
struct LimiterOutOfRange {
    bool operator==(const LimiterOutOfRange&) const = default;
};
struct InvalidName {
    bool operator==(const InvalidName&) const = default;
};
struct BackupPacketMismatch {
    std::uint16_t index;
    std::uint16_t count;
    bool operator==(const BackupPacketMismatch&) const = default;
};
struct ImageSizeMismatch {
    std::string detail;
    bool operator==(const ImageSizeMismatch&) const = default;
};
struct NoSuchSlot {
    std::uint8_t slot;  // counted from 0; the text shows slot + 1
    bool operator==(const NoSuchSlot&) const = default;
};
}  // namespace error

// The variants in their fixed order; index() is the variant number.
using ProtocolError =
    std::variant<error::TooShort, error::BadDataFlag, error::BadFrameHead, error::BadTrailer,
                 error::BadSegment, error::SegmentWithoutStart, error::FrameTooLarge,
                 error::UnsupportedLength, error::VolumeOutOfRange, error::DelayOutOfRange,
                 error::EqOutOfRange, error::LimiterOutOfRange, error::InvalidName,
                 error::BackupPacketMismatch, error::ImageSizeMismatch, error::NoSuchSlot>;

template <class T>
using Result = std::expected<T, ProtocolError>;

// The user-facing text of an error, e.g. "zu kurz: 5 Byte, mindestens 10 nötig".
std::string error_text(const ProtocolError& error);

// The decoded datagram header. The data flag is checked, not kept.
struct DatagramHeader {
    std::uint16_t reserved = 0;
    std::uint16_t last_segment_len = 0;
    std::uint8_t segment_count = 0;
    std::uint8_t segment_index = 0;  // from 1
    std::uint8_t ack_flag = 0;       // 0 data, non-zero acknowledgement
    std::uint8_t tag = 0;

    bool operator==(const DatagramHeader&) const = default;
};

// Fewer than 10 bytes: TooShort(actual, 10). Wrong data flag: BadDataFlag. Extra bytes
// are ignored.
Result<DatagramHeader> parse_datagram_header(ByteView datagram);

// The 10-byte acknowledgement of a received data datagram: its bytes 0..7, then 1, then
// its tag. Errors as parse_datagram_header. The received ack flag is not looked at.
Result<Bytes> build_ack(ByteView datagram);

// Decodes one whole body. Fewer than 13 bytes: TooShort(actual, 13); byte 0 not 0x55:
// BadFrameHead(byte); length field not the given length, or wrong sum: BadTrailer.
Result<AmpMessage> parse_message_body(ByteView body);

// The message as one datagram. Payload of 438 bytes or more: FrameTooLarge(payload + 13).
Result<Bytes> encode_datagram(const AmpMessage& message);

// The message as datagrams of at most 450 body bytes each, in index order. A body longer
// than 65535 bytes (its length field is 16 bits) or needing more than 255 segments:
// FrameTooLarge(body length).
Result<std::vector<Bytes>> encode_segmented(const AmpMessage& message);

}  // namespace amp
