// FIR filters in their three forms: the text file (one number per line), the block the
// amplifier reports (function 0x2B) and the upload message (code 0x12B). Pure: no I/O.
//
// Block forms (little-endian): 2080 bytes = 32-byte NUL-padded name + 512 float taps;
// 2048 bytes = the taps alone. The upload payload is the 2080-byte form with a printable
// ASCII name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "amp/frame.hpp"

namespace amp {

inline constexpr std::size_t kFirTaps = 512;
inline constexpr std::size_t kFirNameSize = 32;
inline constexpr std::size_t kFirTapBytes = kFirTaps * 4;                  // 2048
inline constexpr std::size_t kFirBlockSize = kFirNameSize + kFirTapBytes;  // 2080

using Taps = std::vector<float>;

struct FirBlock {
    std::string name;  // empty for the 2048-byte form
    Taps taps;         // 512

    bool operator==(const FirBlock&) const = default;
};

// Reads a FIR text leniently into exactly 512 taps. Lines end at LF (a CR before it is
// dropped; a lone CR is white space). Each line gives at most one tap (parse_fir_line);
// reading stops at the 512th tap, fewer are padded with 0.0. No tap at all (the empty
// text included): UnsupportedLength("FIR file", 0).
Result<Taps> fir_text_to_taps(std::string_view text);

// One line's tap, or nothing. The line is trimmed of Unicode white space. A line with
// exactly one ',' and no '.', ';' or white space is read with the ',' as decimal point
// ("0,5"); when that does not read as a number, and on every other line, the last
// non-empty token (split_fir_tokens) is read instead. Only a finite value is a tap.
// Numbers: [+-] digits with at most one '.' (digits on at least one side), then
// optionally [eE][+-]digits, rounded to the nearest float; out of float range is infinite
// (no tap), below the smallest subnormal 0.
std::optional<float> parse_fir_line(std::string_view line);

// The tokens of a trimmed line, last first; separators are Unicode white space, ',' and
// ';'. Empty tokens (adjacent separators, either end) are kept for the caller to skip.
std::vector<std::string_view> split_fir_tokens(std::string_view line);

// Each tap as its shortest round-trip decimal in plain notation (1, 0.1, -0, 0.0000001,
// never an exponent), followed by CR LF. No taps: the empty text. A tap that is not
// finite is refused with UnsupportedLength("FIR", number of taps): its line would not
// read back and every later tap would move up.
Result<std::string> fir_taps_to_text(std::span<const float> taps);

// 2048 bytes: empty name and the taps; 2080 bytes: the name (bytes 0..32 up to the first
// 0x00, lossy UTF-8, not trimmed) and the taps from byte 32. Other lengths:
// UnsupportedLength("FIR", length). Tap values are not checked.
Result<FirBlock> parse_fir_block(ByteView payload);

// One float per whole 4 bytes, little-endian; a shorter remainder is ignored.
Taps taps_from_bytes(ByteView bytes);

// The neutral block in the 2080-byte form: name "---", tap 0 = 1.0, the rest 0.0.
Bytes neutral_fir_block();

// The upload of a named filter into one output: code 0x12B, the channel as given
// (unchecked), sub_index 0, selector 1, payload the 2080-byte block. Checks in order:
// name over 32 bytes or with a byte outside 0x20..0x7E: InvalidName; not 512 taps:
// UnsupportedLength("FIR", count); a tap not finite: UnsupportedLength("FIR", 512).
// The body is 2093 bytes, so it must go through encode_segmented.
Result<AmpMessage> fir_upload_message(std::uint8_t channel, std::string_view name,
                                      std::span<const float> taps);

}  // namespace amp
