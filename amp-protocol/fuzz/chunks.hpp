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
    amp::ByteReader reader(input);
    while (reader.remaining() >= 2) {
        const std::size_t length = reader.u16();
        take(reader.take(std::min(length, reader.remaining())));
    }
}

}  // namespace fuzz
