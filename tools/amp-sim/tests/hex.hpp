// Hex fixtures for the simulator's tests: hex("03 D9 00") and to_hex(bytes).
#pragma once

#include <string>
#include <string_view>

#include "amp_sim/codec.hpp"

namespace amp_sim::test {

// Characters that are not hex digits are skipped without ending a pair, so "D 9" also gives D9: 13
// * 16 + 9 = 217. A single digit left at the end is dropped.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Gives upper-case pairs with one space between them, so 03 D9 becomes "03 D9"; empty input gives
// an empty string.
inline std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace amp_sim::test
