// The program's one text module: UTF-8 decoding with replacement, Unicode white space and
// trimming, and the fixed-width text fields of the device.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "amp/bytes.hpp"

namespace amp {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The UTF-8 sequence at the front of a non-empty text: its code point and byte length, or,
// for an ill-formed one, no code point and the length of its maximal ill-formed subpart
// (the bytes that one U+FFFD replaces, at least 1). Overlong forms, surrogates and values
// above U+10FFFF are ill-formed.
struct Utf8Sequence {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};
Utf8Sequence decode_utf8(std::string_view text);
Utf8Sequence decode_utf8(ByteView data);

// The text as valid UTF-8: each maximal ill-formed subpart becomes U+FFFD, everything else
// is kept, zero bytes included.
std::string to_valid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// A fixed-width text field: its bytes up to the first zero byte (all of them when there is
// none), decoded as UTF-8 with replacement. Not trimmed.
std::string decode_text_field(ByteView field);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// The byte length of the white-space character at the front of the text, 0 when it starts
// with anything else (ill-formed bytes included) or is empty.
std::size_t white_space_length(std::string_view text);

bool contains_white_space(std::string_view text);

// The text without white space at either end; ill-formed bytes count as no white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace amp
