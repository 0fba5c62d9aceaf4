// Joins the segments of a long message, one state per sender. Pure: no I/O, no clock.
#pragma once

#include <variant>
#include <vector>

#include "amp/frame.hpp"

namespace amp {

// Empty buffer and flags: no message open. Open: the whole body's buffer and one
// received flag per segment.
struct Reassembly {
    Bytes buffer;
    std::vector<bool> received;

    bool is_open() const { return !received.empty(); }
};

// Nothing complete yet.
struct Incomplete {
    bool operator==(const Incomplete&) const = default;
};

using SegmentOutcome = std::variant<Incomplete, AmpMessage>;

// Feeds one data datagram's bytes after its header.
// - index 0 or above the count: BadSegment(index, count), state unchanged;
// - count 1: the parsed body, state untouched (an open message stays open);
// - index 1: opens a new message, discarding any open one;
// - a later index with no matching open message: SegmentWithoutStart(index), unchanged;
// - a segment that would run past the body's end: BadSegment(index, count);
// - the segment that sets the last missing flag closes the message and returns its parse.
Result<SegmentOutcome> reassemble_segment(Reassembly& state, const DatagramHeader& header,
                                          ByteView segment);

}  // namespace amp
