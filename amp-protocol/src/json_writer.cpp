/*
 * Writes JSON text straight into a string, piece by piece, without building a document first. The
 * writer's methods work out through needs_comma whether a comma is due, then append their piece,
 * mostly through put_value, which reserves an upper bound and keeps what was really written. Two
 * pieces of state steer the commas: a stack with one entry per open container, and a flag that a
 * key has just been written. Callers must therefore pair begin and end calls and follow each key
 * with exactly one value.
 */
#include "amp/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "amp/text.hpp"

namespace amp {

namespace {

// Most of a state's text is small pieces; each is written with one growth of the buffer.
template <class Fill>
void put(std::string& out, std::size_t most, Fill fill) {
    // fill gets a pointer to the old end and returns the new end, which sets the final length. It
    // must stay within most bytes. The pointer is formed inside the callback because growing may
    // move the buffer.
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + most, [&](char* base, std::size_t) {
        return static_cast<std::size_t>(fill(base + at) - base);
    });
}

char* copy(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// std::to_chars writes a whole value without a point ("6", "1e+06"), which JSON readers
// take for an integer, so ".0" goes in before any exponent. Needs 64 bytes of room.
template <class F>
char* format_float(char* p, F value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        return copy(p, "null");
    }
    char* end = std::to_chars(p, p + 64, value).ptr;
    char* exponent = end;
    // Without an exponent the marker stays at end. "6" becomes "6.0"; for "1e+06" the tail "e+06"
    // moves two places right and the result is "1.0e+06".
    for (char* q = p; q != end; ++q) {
        if (*q == '.') return end;
        if (*q == 'e') exponent = q;
    }
    std::memmove(exponent + 2, exponent, static_cast<std::size_t>(end - exponent));
    exponent[0] = '.';
    exponent[1] = '0';
    return end + 2;
}

// True when no byte needs an escape or a UTF-8 check: 0x20..0x7F except quote and
// backslash. Eight bytes at a time, as keys and names are short but many.
bool plain_ascii(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, text.data() + i, 8);
        // Flags bytes from 0x80 up, below 0x20, and equal to quote or backslash, where the xor
        // gives zero. Example: 0x1F - 0x20 wraps to 0xFF and sets the high bit, 0x20 gives 0. A
        // borrow can mark a neighbour wrongly, but only beside a real hit, so the answer for the
        // whole word holds.
        const std::uint64_t bad = (v & highs) | ((v - 0x20 * ones) & ~v & highs) |
                                  has_zero(v ^ ('"' * ones)) | has_zero(v ^ ('\\' * ones));
        if (bad != 0) return false;
    }
    for (; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') return false;
    }
    return true;
}

// Text that needs no escape is copied in one step; the rest goes through the loop below.
void append_json_string(std::string& out, std::string_view text) {
    if (plain_ascii(text)) {
        put(out, text.size() + 2, [&](char* p) {
            *p++ = '"';
            p = copy(p, text);
            *p++ = '"';
            return p;
        });
        return;
    }
    static constexpr char digits[] = "0123456789abcdef";
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    out.push_back('"');
    // Copy runs that need nothing at once; stop for escapes and ill-formed UTF-8.
    std::size_t run = 0;
    // Bytes from run up to at have been accepted but not yet written.
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t c = bytes[at];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++at;
            continue;
        }
        std::size_t ill_formed = 0;
        if (c >= 0x80) {
            const Utf8Sequence sequence = decode_utf8(bytes.subspan(at));
            if (sequence.code_point) {
                at += sequence.length;
                continue;
            }
            ill_formed = sequence.length;
        }
        // Flush the accepted run before writing the substitute, or the output would lose its
        // order.
        out.append(text.substr(run, at - run));
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(digits[c >> 4]);
                    out.push_back(digits[c & 15]);
                } else {
                    out.append(kReplacementCharacter);
                }
        }
        at += c >= 0x80 ? ill_formed : 1;
        run = at;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

}  // namespace

// Changes state, so it must run exactly once per key or value. The first value after a key takes
// no comma and uses up the flag; at top level there is none either. In an open container the first
// call returns false and marks it as having members, later ones return true.
bool JsonWriter::needs_comma() {
    if (after_key_) {
        after_key_ = false;
        return false;
    }
    if (has_members_.empty()) {
        return false;
    }
    const bool comma = has_members_.back() != 0;
    has_members_.back() = 1;
    return comma;
}

void JsonWriter::separate() {
    if (needs_comma()) out_.push_back(',');
}

template <class Fill>
void JsonWriter::put_value(std::size_t most, Fill fill) {
    const bool comma = needs_comma();
    // One extra byte leaves room for the comma.
    put(out_, most + 1, [&](char* p) {
        if (comma) *p++ = ',';
        return fill(p);
    });
}

void JsonWriter::begin_object() {
    put_value(1, [](char* p) {
        *p = '{';
        return p + 1;
    });
    // Pushed after the brace is written, because that brace's comma belongs to the enclosing
    // container.
    has_members_.push_back(0);
}

void JsonWriter::end_object() {
    out_.push_back('}');
    if (!has_members_.empty()) has_members_.pop_back();
}

void JsonWriter::begin_array() {
    put_value(1, [](char* p) {
        *p = '[';
        return p + 1;
    });
    has_members_.push_back(0);
}

void JsonWriter::end_array() {
    out_.push_back(']');
    if (!has_members_.empty()) has_members_.pop_back();
}

// The name is copied unescaped, so a JsonKey must hold text that needs no escape; text_key takes
// other names. The three extra bytes are two quotes and the colon.
void JsonWriter::key(JsonKey name) {
    const std::string_view text = name.text();
    put_value(text.size() + 3, [&](char* p) {
        *p++ = '"';
        p = copy(p, text);
        *p++ = '"';
        *p++ = ':';
        return p;
    });
    after_key_ = true;
}

void JsonWriter::text_key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(out_, text);
}

void JsonWriter::boolean(bool value) {
    put_value(5, [&](char* p) { return copy(p, value ? "true" : "false"); });
}

void JsonWriter::null() {
    put_value(4, [](char* p) { return copy(p, "null"); });
}

// Separate from the double overload so that digits are the shortest for a float: 0.1f gives 0.1,
// not 0.10000000149011612.
void JsonWriter::number(float value) {
    put_value(64, [&](char* p) { return format_float(p, value); });
}

void JsonWriter::number(double value) {
    put_value(64, [&](char* p) { return format_float(p, value); });
}

void JsonWriter::signed_integer(std::int64_t value) {
    // Twenty characters hold the longest value, -9223372036854775808.
    put_value(20, [&](char* p) { return std::to_chars(p, p + 20, value).ptr; });
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    put_value(20, [&](char* p) { return std::to_chars(p, p + 20, value).ptr; });
}

// The text goes in unchecked and must be one complete JSON value.
void JsonWriter::raw(std::string_view json) {
    separate();
    out_.append(json);
}

void JsonWriter::value(const nlohmann::json& json) {
    separate();
    // Invalid UTF-8 in a string is replaced; the default handler would throw.
    out_.append(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace amp
