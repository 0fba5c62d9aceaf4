/*
 * Turns messages into datagrams and back. A message becomes one body with a head byte, its length
 * and a sum; encode_datagrams() cuts the body into segments and puts a header before each one, and
 * Joiner puts the segments together again and lets decode_body() check the result. Integers go out
 * low byte first, except the body's length, which goes high byte first. Input that breaks a rule
 * gives an empty result, not an error.
 */
#include "amp_sim/codec.hpp"

#include <algorithm>

namespace amp_sim {

namespace {

constexpr std::uint8_t kFlag0 = 0x03;
constexpr std::uint8_t kFlag1 = 0xD9;
constexpr std::uint8_t kHead = 0x55;
// Ten bytes before the payload and three after it: two for the length, one for the sum.
constexpr std::size_t kBodyExtra = 13;
constexpr std::size_t kMostSegments = 255;

std::uint8_t sum_of(ByteView bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

}  // namespace

std::optional<Header> read_header(ByteView datagram) {
    if (datagram.size() < kHeaderBytes || datagram[0] != kFlag0 || datagram[1] != kFlag1) {
        return std::nullopt;
    }
    return Header{
        .count = datagram[4],
        .last_length = static_cast<std::uint16_t>(datagram[5] | (datagram[6] << 8)),
        .index = datagram[7],
        .ack = datagram[8],
        .tag = datagram[9],
    };
}

// An acknowledgement is the datagram's own header with byte 8 set, so count, last length and index
// tell the sender which segment it answers.
std::optional<Bytes> ack_for(ByteView datagram) {
    if (!read_header(datagram)) return std::nullopt;
    Bytes ack(datagram.begin(), datagram.begin() + kHeaderBytes);
    ack[8] = 1;
    return ack;
}

Bytes encode_body(const Message& m) {
    const std::size_t n = m.payload.size() + kBodyExtra;
    Bytes body;
    body.reserve(n);
    body.push_back(kHead);
    body.push_back(static_cast<std::uint8_t>(m.code));
    body.push_back(static_cast<std::uint8_t>(m.code >> 8));
    body.push_back(m.channel);
    body.push_back(m.sub_index);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(m.word >> (8 * i)));
    body.push_back(m.selector);
    body.insert(body.end(), m.payload.begin(), m.payload.end());
    // n counts the whole body, these two bytes and the sum included: an empty payload gives 13,
    // sent as 0x00 0x0D.
    body.push_back(static_cast<std::uint8_t>(n >> 8));
    body.push_back(static_cast<std::uint8_t>(n));
    body.push_back(sum_of(body));
    return body;
}

std::optional<Message> decode_body(ByteView body) {
    const std::size_t n = body.size();
    if (n < kBodyExtra || body[0] != kHead) return std::nullopt;
    if (((body[n - 3] << 8) | body[n - 2]) != static_cast<int>(n)) return std::nullopt;
    if (sum_of(body.first(n - 1)) != body[n - 1]) return std::nullopt;
    Message m;
    m.code = static_cast<std::uint16_t>(body[1] | (body[2] << 8));
    m.channel = body[3];
    m.sub_index = body[4];
    m.word = static_cast<std::uint32_t>(body[5]) | (static_cast<std::uint32_t>(body[6]) << 8) |
             (static_cast<std::uint32_t>(body[7]) << 16) |
             (static_cast<std::uint32_t>(body[8]) << 24);
    m.selector = body[9];
    m.payload.assign(body.begin() + 10, body.end() - 3);
    return m;
}

std::vector<Bytes> encode_datagrams(const Message& message) {
    const Bytes body = encode_body(message);
    const std::size_t count = (body.size() + kSegmentBytes - 1) / kSegmentBytes;
    // Count and index are single bytes in the header and the length is 16 bits in the body, so a
    // longer message has no encoding.
    if (count > kMostSegments || body.size() > 0xFFFF) return {};
    // Between 1 and kSegmentBytes: a body that fills its segments exactly gives a full last
    // segment, not 0.
    const std::size_t last = body.size() - (count - 1) * kSegmentBytes;
    std::vector<Bytes> out;
    for (std::size_t k = 0; k < count; ++k) {
        Bytes d = {kFlag0,
                   kFlag1,
                   0,
                   0,
                   static_cast<std::uint8_t>(count),
                   static_cast<std::uint8_t>(last),
                   static_cast<std::uint8_t>(last >> 8),
                   static_cast<std::uint8_t>(k + 1),
                   0,
                   0};
        const std::size_t from = k * kSegmentBytes;
        const std::size_t to = std::min(body.size(), from + kSegmentBytes);
        d.insert(d.end(), body.begin() + static_cast<std::ptrdiff_t>(from),
                 body.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(std::move(d));
    }
    return out;
}

// Gives the message when its last missing segment arrives, whatever the order after segment 1. A
// one-segment message is decoded at once and leaves a half-joined one as it is.
std::optional<Message> Joiner::feed(ByteView datagram) {
    const auto header = read_header(datagram);
    if (!header || header->ack != 0) return std::nullopt;
    const ByteView segment = datagram.subspan(kHeaderBytes);
    const std::size_t i = header->index;
    const std::size_t c = header->count;
    if (i == 0 || i > c) return std::nullopt;
    if (c == 1) return decode_body(segment);
    const std::size_t total = (c - 1) * kSegmentBytes + header->last_length;
    // Segment 1 starts afresh and drops whatever was collected. The others must match its count
    // and total, so after reset() they are refused until a new segment 1 comes.
    if (i == 1) {
        buffer_.assign(total, 0);
        have_.assign(c, false);
        count_ = header->count;
    } else if (count_ != c || buffer_.size() != total) {
        return std::nullopt;
    }
    const std::size_t at = (i - 1) * kSegmentBytes;
    if (at + segment.size() > total) return std::nullopt;
    std::copy(segment.begin(), segment.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    have_[i - 1] = true;
    if (std::find(have_.begin(), have_.end(), false) != have_.end()) return std::nullopt;
    Bytes body = std::move(buffer_);
    reset();
    return decode_body(body);
}

void Joiner::reset() {
    buffer_.clear();
    have_.clear();
    count_ = 0;
}

}  // namespace amp_sim
