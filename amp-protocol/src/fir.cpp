/*
 * Converts FIR filters between text files, lists of float taps and the binary block. Text is read
 * line by line, with parse_fir_line giving at most one number per line, and fir_text_to_taps
 * brings the result to exactly kFirTaps. Blocks are laid out by fir_block_bytes for both the
 * neutral filter and the upload message. Non-finite numbers in text give no tap, and export and
 * upload refuse them, while parse_fir_block passes them on as received.
 */
#include "amp/fir.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "amp/messages.hpp"
#include "amp/text.hpp"

namespace amp {

namespace {

constexpr std::string_view kNeutralFirName = "---";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Decimal order of magnitude of a syntactically valid unsigned number, used only to tell
// an overflow from an underflow: the result is then far above or far below 0.
std::int64_t decimal_order(std::string_view digits_part, std::string_view exponent_part) {
    // The clamp keeps exponent * 10 within 64 bits however many exponent digits the token has.
    constexpr std::int64_t kClamp = 1'000'000'000;
    std::int64_t exponent = 0;
    bool negative = false;
    for (char c : exponent_part) {
        if (c == '-') negative = true;
        if (is_digit(c)) exponent = std::min(exponent * 10 + (c - '0'), kClamp);
    }
    if (negative) exponent = -exponent;
    const std::size_t point = std::min(digits_part.find('.'), digits_part.size());
    const std::size_t first = digits_part.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    // Distance of the first non-zero digit from the units place: "0.001" with exponent "-50" has
    // point 1 and first 4, so the result is -50 - 3 = -53.
    const auto span = static_cast<std::int64_t>(
        std::min<std::size_t>(first < point ? point - first - 1 : first - point, kClamp));
    return exponent + (first < point ? span : -span);
}

// A whole token as a float, non-finite values included; nothing when it is not a number.
std::optional<float> read_number(std::string_view token) {
    // The sign is taken off here and applied at the end, because std::from_chars does not accept a
    // leading plus.
    bool negative = false;
    std::string_view rest = token;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
        return negative ? -kInf : kInf;
    }
    if (equals_ignoring_case(rest, "nan")) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Scans the mantissa by hand: "5." and ".5" pass, a lone "." fails for lack of digits. The
    // syntax must be settled before the conversion, since the out-of-range branch below does not
    // check that the whole token was consumed.
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < rest.size(); ++i) {
        if (is_digit(rest[i])) {
            ++digits;
        } else if (rest[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    const std::string_view mantissa = rest.substr(0, i);
    std::string_view exponent;
    if (i < rest.size()) {
        if (rest[i] != 'e' && rest[i] != 'E') return std::nullopt;
        std::size_t j = i + 1;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
        if (j == rest.size()) return std::nullopt;
        for (std::size_t k = j; k < rest.size(); ++k) {
            if (!is_digit(rest[k])) return std::nullopt;
        }
        // Keeps the exponent's sign, which decimal_order looks for.
        exponent = rest.substr(i + 1);
    }
    float value = 0.0f;
    const auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    // from_chars leaves the value unset when out of range and does not tell which way. "1e50" has
    // order 50 and becomes infinity, which parse_fir_line then drops; "1e-60" has order -60 and
    // becomes a tap of 0.
    if (ec == std::errc::result_out_of_range) {
        value = decimal_order(mantissa, exponent) >= 0 ? kInf : 0.0f;
    } else if (ec != std::errc{} || end != rest.data() + rest.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<float> finite_or_nothing(std::optional<float> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

// The tap in plain positional notation from its shortest scientific digits.
std::string tap_text(float tap) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), tap,
                                         std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), ec == std::errc{} ? end : buffer.data());
    const std::size_t e = scientific.find('e');
    std::string digits;
    bool negative = false;
    for (char c : scientific.substr(0, e)) {
        if (c == '-') negative = true;
        if (is_digit(c)) digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // to_chars writes "e+03", but from_chars reads a minus sign and no plus.
    if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // Number of digits left of the decimal point. 0.25 is "2.5e-01", digits "25", 0 before the
    // point: "0.25". 1500 has digits "15" and 4 before the point, so two zeros follow: "1500".
    // 12.5 has digits "125" and 2 before the point: "12.5".
    const long before_point = static_cast<long>(exponent) + 1;
    const auto count = static_cast<long>(digits.size());
    std::string out = negative ? "-" : "";
    if (before_point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-before_point), '0');
        out += digits;
    } else if (before_point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(before_point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(before_point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(before_point));
    }
    return out;
}

// The 2080-byte block form; the name is written as given, cut to 32 bytes.
Bytes fir_block_bytes(std::string_view name, std::span<const float> taps) {
    Bytes block;
    block.reserve(kFirNameSize + taps.size() * 4);
    ByteWriter out(block);
    const std::size_t n = std::min(name.size(), kFirNameSize);
    for (std::size_t i = 0; i < n; ++i) out.u8(static_cast<std::uint8_t>(name[i]));
    out.zeros(kFirNameSize - n);
    for (float tap : taps) out.f32(tap);
    return block;
}

bool all_finite(std::span<const float> taps) {
    return std::ranges::all_of(taps, [](float tap) { return std::isfinite(tap); });
}

}  // namespace

// Splits at white space, commas and semicolons, last token first. Adjacent separators leave empty
// tokens: "0; 0.5" gives "0.5", "", "0". The list has at least one token, even for an empty line.
std::vector<std::string_view> split_fir_tokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t n = white_space_length(line.substr(i));
        if (n == 0 && (line[i] == ',' || line[i] == ';')) n = 1;
        if (n == 0) {
            ++i;
            continue;
        }
        tokens.push_back(line.substr(start, i - start));
        i += n;
        start = i;
    }
    tokens.push_back(line.substr(start));
    std::ranges::reverse(tokens);
    return tokens;
}

std::optional<float> parse_fir_line(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return std::nullopt;
    // A single comma with no dot, semicolon or white space is a decimal comma, so "3,7" is 3.7 and
    // not the two columns 3 and 7. If that is no number, as in "a,5", the token path below still
    // finds 5.
    if (std::ranges::count(trimmed, ',') == 1 &&
        trimmed.find_first_of(".;") == std::string_view::npos && !contains_white_space(trimmed)) {
        std::string dotted(trimmed);
        std::ranges::replace(dotted, ',', '.');
        if (auto value = read_number(dotted)) return finite_or_nothing(value);
    }
    for (std::string_view token : split_fir_tokens(trimmed)) {
        // Only the last non-empty token counts: "12 0.25;" gives 0.25, but "0.25 dB" gives
        // nothing, without falling back to the earlier number.
        if (!token.empty()) return finite_or_nothing(read_number(token));
    }
    return std::nullopt;
}

Result<Taps> fir_text_to_taps(std::string_view text) {
    Taps taps;
    taps.reserve(kFirTaps);
    std::size_t start = 0;
    // Lines without a usable number are skipped and take no tap position; reading stops once
    // kFirTaps taps are found, so later lines are ignored.
    while (start < text.size() && taps.size() < kFirTaps) {
        const std::size_t lf = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto tap = parse_fir_line(line)) taps.push_back(*tap);
        start = lf + 1;
    }
    if (taps.empty()) {
        return std::unexpected(error::UnsupportedLength{"FIR file", 0});
    }
    // Fills a short filter with zero taps, which leave its response unchanged.
    taps.resize(kFirTaps, 0.0f);
    return taps;
}

Result<std::string> fir_taps_to_text(std::span<const float> taps) {
    // Any tap count is accepted, but one non-finite tap fails the whole export, reported as a
    // length error carrying the count.
    if (!all_finite(taps)) {
        return std::unexpected(error::UnsupportedLength{"FIR", taps.size()});
    }
    std::string text;
    // Only an estimate; very small taps need more characters in positional notation.
    text.reserve(taps.size() * 14);
    for (float tap : taps) {
        text += tap_text(tap);
        text += "\r\n";
    }
    return text;
}

// Reads whole 4-byte floats; one to three leftover bytes would be ignored, so parse_fir_block
// checks the exact size beforehand.
Taps taps_from_bytes(ByteView bytes) {
    Taps taps;
    taps.reserve(bytes.size() / 4);
    ByteReader in(bytes);
    while (in.remaining() >= 4) taps.push_back(in.f32());
    return taps;
}

Result<FirBlock> parse_fir_block(ByteView payload) {
    // The size alone tells the two forms apart: bare taps get an empty name, the longer form
    // starts with the name field.
    if (payload.size() == kFirTapBytes) {
        return FirBlock{{}, taps_from_bytes(payload)};
    }
    if (payload.size() != kFirBlockSize) {
        return std::unexpected(error::UnsupportedLength{"FIR", payload.size()});
    }
    return FirBlock{decode_text_field(payload.first(kFirNameSize)),
                    taps_from_bytes(payload.subspan(kFirNameSize))};
}

// A first tap of 1 followed by zeros passes the signal through unchanged.
Bytes neutral_fir_block() {
    Taps taps(kFirTaps, 0.0f);
    taps[0] = 1.0f;
    return fir_block_bytes(kNeutralFirName, taps);
}

Result<AmpMessage> fir_upload_message(std::uint8_t channel, std::string_view name,
                                      std::span<const float> taps) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E. An empty name passes.
    const bool printable = std::ranges::all_of(name, [](char c) { return c >= 0x20 && c <= 0x7E; });
    // Too long a name is refused here, so the cut in fir_block_bytes never shortens an uploaded
    // name.
    if (name.size() > kFirNameSize || !printable) {
        return std::unexpected(error::InvalidName{});
    }
    if (taps.size() != kFirTaps) {
        return std::unexpected(error::UnsupportedLength{"FIR", taps.size()});
    }
    if (!all_finite(taps)) {
        return std::unexpected(error::UnsupportedLength{"FIR", kFirTaps});
    }
    return AmpMessage{.code = code::kFirUpload,
                      .channel = channel,
                      .sub_index = 0,
                      .word = 0,
                      .selector = kOutputSide,
                      .payload = fir_block_bytes(name, taps)};
}

}  // namespace amp
