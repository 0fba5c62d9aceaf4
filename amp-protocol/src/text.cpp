/*
 * Decodes UTF-8, turns zero-terminated fields into text, and finds or trims white space.
 * Everything rests on decode_utf8, which gives a code point and the bytes it took, or no code
 * point and the length of the bad stretch. That length is at least 1, so the loops here always
 * move on. Bad input is replaced or treated as ordinary non-space text, never thrown on.
 */
#include "amp/text.hpp"

#include <algorithm>
#include <cstdint>

namespace amp {

namespace {

ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each bad stretch becomes one replacement character, and the text around it is kept: 41 FF 42
// gives A, the replacement, B.
std::string lossy(ByteView data) {
    std::string out;
    out.reserve(data.size());
    std::size_t at = 0;
    while (at < data.size()) {
        const Utf8Sequence sequence = decode_utf8(data.subspan(at));
        if (sequence.code_point) {
            out.append(reinterpret_cast<const char*>(data.data() + at), sequence.length);
        } else {
            out.append(kReplacementCharacter);
        }
        at += sequence.length;
    }
    return out;
}

}  // namespace

// The data must not be empty. On failure the length stops before the offending byte, so that byte
// is decoded afresh: E2 82 41 fails with length 2 and 41 is then read as 'A'.
Utf8Sequence decode_utf8(ByteView data) {
    const std::uint8_t lead = data[0];
    if (lead < 0x80) return {lead, 1};
    std::size_t need = 0;
    char32_t c = 0;
    std::uint8_t low = 0x80;  // bounds of the second byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5 to
        // FF lie beyond Unicode.
        return {std::nullopt, 1};
    }
    for (std::size_t i = 1; i < need; ++i) {
        // A missing byte counts as 0, which is below every lower bound, so a sequence cut off by
        // the end fails like any other.
        const std::uint8_t b = i < data.size() ? data[i] : 0;
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {std::nullopt, i};
        // Each further byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
        c = (c << 6) | (b & 0x3F);
    }
    return {c, need};
}

Utf8Sequence decode_utf8(std::string_view text) { return decode_utf8(as_bytes(text)); }

bool is_valid_utf8(std::string_view text) {
    const ByteView data = as_bytes(text);
    for (std::size_t at = 0; at < data.size();) {
        const Utf8Sequence sequence = decode_utf8(data.subspan(at));
        if (!sequence.code_point) return false;
        at += sequence.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    return lossy(as_bytes(text));
}

std::string decode_text_field(ByteView field) {
    // Without a zero byte the search stops at the end and the whole field is text.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return lossy(field.first(static_cast<std::size_t>(end - field.begin())));
}

// Matches Unicode's White_Space property, so the zero-width space U+200B does not count.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length doubles as the answer: 0 means no white space at the start, also for empty or
// malformed text.
std::size_t white_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const Utf8Sequence sequence = decode_utf8(text);
    return sequence.code_point && is_white_space(*sequence.code_point) ? sequence.length : 0;
}

bool contains_white_space(std::string_view text) {
    // Stepping by single bytes is harmless: a continuation byte starts no valid sequence, so the
    // middle of a character cannot match.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (white_space_length(text.substr(at)) != 0) return true;
    }
    return false;
}

// The result is a view into the caller's text and must not outlive it. Malformed bytes count as
// non-space and are kept; text of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    // Leading: scan forward; trailing: remember where the last non-space ended.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = decode_utf8(text.substr(at));
        const bool space = sequence.code_point && is_white_space(*sequence.code_point);
        if (!space) {
            if (!seen) begin = at;
            seen = true;
            end = at + sequence.length;
        }
        at += sequence.length;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace amp
