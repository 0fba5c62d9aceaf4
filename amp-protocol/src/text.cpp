#include "amp/text.hpp"

#include <algorithm>
#include <cstdint>

namespace amp {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at data[0], or 0 when it is ill-formed;
// `consumed` is then the length of its maximal ill-formed subpart (at least 1).
std::size_t sequence_length(ByteView data, std::size_t& consumed) {
    const std::uint8_t lead = data[0];
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= data.size()) {
            return 0;
        }
        const std::uint8_t b = data[i];
        const std::uint8_t lo = i == 1 ? low : std::uint8_t{0x80};
        const std::uint8_t hi = i == 1 ? high : std::uint8_t{0xBF};
        if (b < lo || b > hi) {
            return 0;
        }
        consumed = i + 1;
    }
    return need;
}

ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string lossy(ByteView data) {
    std::string out;
    out.reserve(data.size());
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t consumed = 0;
        const std::size_t n = sequence_length(data.subspan(at), consumed);
        if (n == 0) {
            out.append(kReplacement);
            at += consumed;
        } else {
            out.append(reinterpret_cast<const char*>(data.data() + at), n);
            at += n;
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto data = as_bytes(text);
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t consumed = 0;
        const std::size_t n = sequence_length(data.subspan(at), consumed);
        if (n == 0) {
            return false;
        }
        at += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    return lossy(as_bytes(text));
}

std::string decode_text_field(ByteView field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return lossy(field.first(static_cast<std::size_t>(end - field.begin())));
}

}  // namespace amp
