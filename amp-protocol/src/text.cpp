#include "amp/text.hpp"

#include <algorithm>
#include <cstdint>

namespace amp {

namespace {

ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string lossy(ByteView data) {
    std::string out;
    out.reserve(data.size());
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t ill_formed = 0;
        const std::size_t n = utf8_sequence_length(data.subspan(at), ill_formed);
        if (n == 0) {
            out.append(kReplacementCharacter);
            at += ill_formed;
        } else {
            out.append(reinterpret_cast<const char*>(data.data() + at), n);
            at += n;
        }
    }
    return out;
}

}  // namespace

std::size_t utf8_sequence_length(ByteView data, std::size_t& ill_formed) {
    const std::uint8_t lead = data[0];
    ill_formed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80;  // bounds of the second byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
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
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        ill_formed = i + 1;
    }
    return need;
}

bool is_valid_utf8(std::string_view text) {
    const ByteView data = as_bytes(text);
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t ill_formed = 0;
        const std::size_t n = utf8_sequence_length(data.subspan(at), ill_formed);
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
