/*
 * Joins the segments of a message and parses the body once all have arrived. A message of one
 * segment is parsed at once and leaves the state untouched. For longer ones the caller passes the
 * same Reassembly each time: segment 1 must come first, since it sets the size, and the rest may
 * follow in any order or repeat.
 */
#include "amp/reassembly.hpp"

#include <algorithm>
#include <cstring>

namespace amp {

Result<SegmentOutcome> reassemble_segment(Reassembly& state, const DatagramHeader& header,
                                          ByteView segment) {
    const std::uint8_t index = header.segment_index;
    const std::uint8_t count = header.segment_count;
    if (index == 0 || index > count) {
        return std::unexpected(error::BadSegment{index, count});
    }
    if (count == 1) {
        auto message = parse_message_body(segment);
        if (!message) {
            return std::unexpected(message.error());
        }
        return SegmentOutcome{std::move(*message)};
    }

    // All segments but the last are full: 3 segments with a last length of 100 make 2 *
    // kSegmentSize + 100 bytes.
    const std::size_t total =
        std::size_t{count} * kSegmentSize + header.last_segment_len - kSegmentSize;
    if (index == 1) {
        // A start of the same size as the open message reuses its buffer without clearing
        // it: each segment's first write clears the rest of its place instead (below).
        if (state.buffer.size() != total) state.buffer.assign(total, 0);
        // A repeated segment 1 starts the collection over, so segments that had already arrived
        // are needed again.
        state.received.assign(count, false);
    } else if (state.buffer.size() != total || state.received.size() != count) {
        return std::unexpected(error::SegmentWithoutStart{index});
    }

    const std::size_t offset = std::size_t{index - 1u} * kSegmentSize;
    if (offset + segment.size() > total) {
        return std::unexpected(error::BadSegment{index, count});
    }
    if (!segment.empty()) {
        std::memcpy(state.buffer.data() + offset, segment.data(), segment.size());
    }
    if (!state.received[index - 1u]) {
        const std::size_t place_end = std::min(total, offset + kSegmentSize);
        const std::size_t written = offset + segment.size();
        if (written < place_end) {
            std::memset(state.buffer.data() + written, 0, place_end - written);
        }
    }
    state.received[index - 1u] = true;
    if (!std::ranges::all_of(state.received, [](bool got) { return got; })) {
        return SegmentOutcome{Incomplete{}};
    }

    // The state is emptied before parsing, so even a body that fails to parse leaves it ready.
    // Until a new segment 1 arrives, later segments are refused as having no start.
    const Bytes body = std::move(state.buffer);
    state.buffer.clear();
    state.received.clear();
    auto message = parse_message_body(body);
    if (!message) {
        return std::unexpected(message.error());
    }
    return SegmentOutcome{std::move(*message)};
}

}  // namespace amp
