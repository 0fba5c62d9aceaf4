// The stream form of the fuzz inputs that carry several datagrams or packets: each chunk is
// two length bytes (little-endian) then its bytes; the last one may be cut short.
#pragma once

#include <algorithm>
#include <cstddef>

#include "amp/bytes.hpp"

namespace fuzz {

// Calls `take(chunk)` for each chunk of `input`, in order.
template <class Take>
void for_each_chunk(amp::ByteView input, Take&& take) {
    std::size_t at = 0;
    while (at + 2 <= input.size()) {
        const std::size_t length = input[at] | (std::size_t{input[at + 1]} << 8);
        at += 2;
        const amp::ByteView chunk = input.subspan(at, std::min(length, input.size() - at));
        at += chunk.size();
        take(chunk);
    }
}

}  // namespace fuzz
