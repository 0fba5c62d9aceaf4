// The simulator's own small codec for the amplifier datagrams, kept apart from the
// program's protocol library on purpose: a misreading of the wire on one side must not be
// mirrored on the other.
//
// Datagram: 10-byte header (03 D9, reserved 2, segment count 1, last segment length 2 LE,
// index 1, ack flag 1, tag 1), then one segment of at most 450 body bytes.
// Body: 55, function, access, channel, sub-index, word (4 LE), selector, payload,
// body length (2, big-endian), 8-bit sum of every byte before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace amp_sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kHeaderBytes = 10;
inline constexpr std::size_t kSegmentBytes = 450;

struct Message {
    std::uint16_t code = 0;  // low byte function, high byte access
    std::uint8_t channel = 0;
    std::uint8_t sub_index = 0;
    std::uint32_t word = 0;
    std::uint8_t selector = 0;
    Bytes payload{};

    std::uint8_t function() const { return static_cast<std::uint8_t>(code & 0xFF); }
    bool operator==(const Message&) const = default;
};

struct Header {
    std::uint8_t count = 0;
    std::uint16_t last_length = 0;
    std::uint8_t index = 0;
    std::uint8_t ack = 0;
    std::uint8_t tag = 0;
};

// Nothing for fewer than 10 bytes or a wrong data flag.
std::optional<Header> read_header(ByteView datagram);

// The acknowledgement of a data datagram (header bytes 0..7, then 1, then the tag).
// Nothing when the header is not readable.
std::optional<Bytes> ack_for(ByteView datagram);

Bytes encode_body(const Message& message);

// Nothing when the head, the length field or the sum is wrong.
std::optional<Message> decode_body(ByteView body);

// The message as datagrams of at most 450 body bytes, index order. Bodies above 255
// segments are not sent by the simulator (empty result).
std::vector<Bytes> encode_datagrams(const Message& message);

// Joins the segments of one sender. feed() returns a complete message, or nothing while
// incomplete or when the datagram does not fit (bad index, no start, bad body).
class Joiner {
public:
    std::optional<Message> feed(ByteView datagram);
    void reset();

private:
    Bytes buffer_{};
    std::vector<bool> have_{};
    std::uint8_t count_ = 0;
};

}  // namespace amp_sim
