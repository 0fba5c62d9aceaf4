// A small writer of compact JSON text for event payloads: keys in the order written, no
// spaces, each float in its shortest 32-bit form. It appends to a caller's string and
// never throws on content (invalid UTF-8 in a string becomes U+FFFD).
//
//   std::string text;
//   JsonWriter w(text);
//   w.begin_object();
//   w.key("device_ip"); w.string("10.0.0.5");
//   w.key("data"); write_device_state(w, state);
//   w.end_object();
//
// Commas and colons are placed by the writer; a misuse (a value where a key is due, an
// unbalanced end) is the caller's fault and is not detected.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace amp {

// A key written in the source: checked when compiling to need no escape, then copied as
// it stands. JsonWriter::key takes it for string literals and escapes every other key.
class JsonKey {
public:
    template <std::size_t N>
    consteval JsonKey(const char (&name)[N]) : text_(name, N - 1) {
        for (char c : text_) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
                throw "a literal JSON key must be printable ASCII without quote or backslash";
            }
        }
    }

    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // The next member's key; its value follows with one of the calls below. A string
    // literal is copied as it stands; any other text (a std::string, a view, a pointer)
    // is escaped like a string value.
    void key(JsonKey name);
    template <class Text>
        requires std::convertible_to<const Text&, std::string_view> && (!std::is_array_v<Text>)
    void key(const Text& name) {
        text_key(std::string_view(name));
    }

    // A JSON string: quote, backslash and control characters escaped (\b \t \n \f \r, the
    // others as \u00xx), everything else as UTF-8; invalid UTF-8 written as U+FFFD.
    void string(std::string_view text);
    void boolean(bool value);
    void null();
    // A finite number in the shortest decimal form that reads back as the same float (or
    // double), always with a decimal point (6.0, -3.5, 0.1, 1.0e+06); NaN and infinities
    // as null.
    void number(float value);
    void number(double value);

    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void integer(T value) {
        if constexpr (std::is_signed_v<T>) {
            signed_integer(static_cast<std::int64_t>(value));
        } else {
            unsigned_integer(static_cast<std::uint64_t>(value));
        }
    }

    // A whole JSON value already in text form, written as it stands.
    void raw(std::string_view json);

    // A JSON value from the library, written compactly (invalid UTF-8 replaced).
    void value(const nlohmann::json& json);

private:
    void text_key(std::string_view name);
    bool needs_comma();
    void separate();
    template <class Fill>
    void put_value(std::size_t most, Fill fill);
    void signed_integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);

    std::string& out_;
    std::string has_members_;  // one byte per open object or array: 1 once it has one
    bool after_key_ = false;
};

}  // namespace amp
