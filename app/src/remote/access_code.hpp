// The access code that admits a tablet: made once, kept in "remote-key.txt" in the
// program's data folder, where a user may also put a code of their own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/texts.hpp"

namespace qor {

inline constexpr std::string_view kKeyFileName = "remote-key.txt";

// The 31 characters of a made code: lower-case letters without i, l and o, digits 2 to 9.
inline constexpr std::string_view kKeyAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// Eight characters of the alphabet, the value's base-31 digits from the least significant
// one; only value mod 31^8 matters.
std::string make_key(std::uint64_t value);

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds under a 128-bit key
// (its 16 bytes little-endian, k0 first). The code uses 1-3.
std::uint64_t siphash(std::span<const std::uint8_t> data, const std::array<std::uint8_t, 16>& key,
                      int c_rounds, int d_rounds);

// A fresh code: the wall clock in nanoseconds since 1970 (16 bytes, little-endian; 0 before
// 1970) and the process id (4 bytes, little-endian), hashed with SipHash-1-3 under a new
// random key from the system's random source.
std::string new_key();

// The code in the key file: its text trimmed, when the file is valid UTF-8 and that is not
// empty. Otherwise a new code, written (mode 0600, through a temporary file) before it is
// answered. Errors: the data folder's text, or the system's text for the folder or the file.
Outcome<std::string> load_or_create_key();

// Whether the offered code is the access code, byte for byte. The time taken does not
// depend on where the first difference lies.
bool access_code_matches(std::string_view offered, std::string_view code);

}  // namespace qor
