// Text helpers: fixed-width text fields of the device, and valid UTF-8 for the JSON writers.
#pragma once

#include <string>
#include <string_view>

#include "amp/bytes.hpp"

namespace amp {

// A fixed-width text field: its bytes up to the first zero byte (all of them when there is
// none), decoded as UTF-8 with each invalid sequence replaced by U+FFFD. Not trimmed.
std::string decode_text_field(ByteView field);

// The text as valid UTF-8: each invalid sequence (a maximal ill-formed subpart) becomes
// U+FFFD, everything else is kept, zero bytes included.
std::string to_valid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts the (non-empty) data, or 0 when
// it starts with an ill-formed one; `ill_formed` then holds that sequence's length (the
// bytes that one U+FFFD replaces, at least 1).
std::size_t utf8_sequence_length(ByteView data, std::size_t& ill_formed);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace amp
