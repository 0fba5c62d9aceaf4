/*
 * Converts JSON values into the typed values of command arguments, or into a finished error text
 * saying what was found and what was expected. The message builders at the top only format; the
 * readers below pick one by the kind of failure. Number and list readers share the templates
 * integer_value and sequence_value. The public readers have the shape the field tables expect of
 * their Read parameter, so their error texts pass through set_member unchanged. No state is kept
 * between calls.
 */
#include "commands/arg_fields.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qor {

using nlohmann::json;

// ---- Reader messages ----------------------------------------------------------------

namespace {

// Writes the shortest text that reads back as the same double; 32 characters are enough for any of
// them.
std::string float_text(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    // A whole number such as 2.0 comes out as "2" and gets ".0", so it can't be mistaken for an
    // integer in a message. The "n" in the search leaves "inf" and "nan" alone, and "e" does the
    // same for exponents.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string found_text(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        // Signed and unsigned integers are stored differently and each is read in its own type, so
        // values above the signed 64-bit maximum are still printed correctly.
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case json::value_t::string:
            // The string is inserted as it is, without escaping quotes or line breaks.
            return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "no value";
}

// For a value of the wrong JSON kind, such as a string where a number belongs.
std::string invalid_type(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found_text(found), expected);
}

// For the right kind with an unacceptable value: 300 for a u8 gives "invalid value: integer `300`,
// expected u8".
std::string invalid_value(const json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found_text(found), expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// Tags are listed in the order given: found "x" with tags "a" and "b" gives "unknown variant `x`,
// expected one of `a`, `b`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> tags) {
    std::string list;
    for (std::string_view tag : tags) {
        if (!list.empty()) list += ", ";
        list += fmt::format("`{}`", tag);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", found, list);
}

std::string element_count(std::size_t count) {
    return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

std::string with_elements(std::string_view noun, std::size_t count) {
    return fmt::format("{} with {}", noun, element_count(count));
}

// ---- Value readers --------------------------------------------------------------------

namespace {

// Only integers written without fraction or exponent; a whole float is still a float.
template <class T>
Outcome<T> integer_value(const json& value, std::string_view type) {
    using Limits = std::numeric_limits<T>;
    // This test must come first, because is_number_integer is also true for unsigned values.
    // Reading a very large one as int64 would wrap it to a negative number.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) {
            return std::unexpected(invalid_value(value, type));
        }
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // Both bounds are compared as 64-bit signed numbers, before narrowing. For a u8 the lower
        // bound is 0, so -1 is refused as an invalid value.
        if (number < static_cast<std::int64_t>(Limits::min()) ||
            number > static_cast<std::int64_t>(Limits::max())) {
            return std::unexpected(invalid_value(value, type));
        }
        return static_cast<T>(number);
    }
    // Floats end up here too: 5.0 for a u8 gives "invalid type: floating point `5.0`, expected
    // u8".
    return std::unexpected(invalid_type(value, type));
}

// Round to nearest single; from halfway above the largest finite float on, infinity.
float narrow_to_float(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
    // Casting a double outside the float range is undefined in C++, so overflow is settled before
    // the cast. 1e39 becomes infinity, while 3.4e38 is below the limit and is cast. NaN fails this
    // comparison and stays NaN through the cast.
    if (std::fabs(value) >= kOverflow) {
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        return value > 0 ? kInfinity : -kInfinity;
    }
    return static_cast<float>(value);
}

// An array whose elements are all read by Read; the first bad element ends the reading.
template <class T, auto Read>
Outcome<std::vector<T>> sequence_value(const json& value) {
    // get_ptr gives null for any other kind, so this one call both tests for an array and reaches
    // its elements.
    const auto* array = value.get_ptr<const json::array_t*>();
    if (array == nullptr) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> elements;
    elements.reserve(array->size());
    for (const json& element : *array) {
        auto read = Read(element);
        // The element's own message is passed on as it is, without its position in the list.
        if (!read) return std::unexpected(std::move(read.error()));
        elements.push_back(*read);
    }
    return elements;
}

}  // namespace

Outcome<std::uint8_t> u8_arg_value(const json& value) {
    return integer_value<std::uint8_t>(value, "u8");
}

Outcome<std::int8_t> i8_arg_value(const json& value) {
    return integer_value<std::int8_t>(value, "i8");
}

Outcome<std::int16_t> i16_arg_value(const json& value) {
    return integer_value<std::int16_t>(value, "i16");
}

Outcome<float> f32_arg_value(const json& value) {
    switch (value.type()) {
        case json::value_t::number_unsigned:
            // Integers go straight to float, so they are rounded once; a detour through double
            // could round twice. Every 64-bit integer lies within the float range, so no overflow
            // check is needed.
            return static_cast<float>(value.get<std::uint64_t>());
        case json::value_t::number_integer:
            return static_cast<float>(value.get<std::int64_t>());
        case json::value_t::number_float:
            return narrow_to_float(value.get<double>());
        default:
            return std::unexpected(invalid_type(value, "f32"));
    }
}

Outcome<bool> bool_arg_value(const json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Outcome<std::string> text_arg_value(const json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Outcome<std::optional<std::string>> optional_text_arg_value(const json& value) {
    // Null is a successful read of "no text", which the caller can tell apart from an error and
    // from an empty string.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string or null"));
    return value.get<std::string>();
}

Outcome<std::vector<float>> taps_arg_value(const json& value) {
    return sequence_value<float, f32_arg_value>(value);
}

// Elements are checked in order before the length is judged as a whole, so a bad flag is reported
// ahead of a wrong length that shows up later. Null reads as an empty optional.
Outcome<std::optional<std::array<bool, 4>>> saved_arg_value(const json& value) {
    constexpr std::string_view kExpected = "an array of length 4";
    if (value.is_null()) return std::optional<std::array<bool, 4>>();
    const auto* array = value.get_ptr<const json::array_t*>();
    if (array == nullptr) return std::unexpected(invalid_type(value, kExpected));
    std::array<bool, 4> saved{};
    for (std::size_t i = 0; i < saved.size(); ++i) {
        // Reached when the array runs out early: three booleans give "invalid length 3, expected
        // an array of length 4".
        if (i >= array->size()) return std::unexpected(invalid_length(array->size(), kExpected));
        auto flag = bool_arg_value((*array)[i]);
        if (!flag) return std::unexpected(std::move(flag.error()));
        saved[i] = *flag;
    }
    // Extra elements are only counted, never read: five give "invalid length 5, expected fewer
    // elements in array", whatever the fifth is.
    if (array->size() > saved.size()) {
        return std::unexpected(invalid_length(array->size(), "fewer elements in array"));
    }
    return saved;
}

// Null and the empty list stay distinct: null gives no list, [] gives a list with no bands. Only
// the u8 range is enforced here, so a band number of 0 or 200 still reads successfully.
Outcome<std::optional<std::vector<std::uint8_t>>> bands_arg_value(const json& value) {
    if (value.is_null()) return std::optional<std::vector<std::uint8_t>>();
    return sequence_value<std::uint8_t, u8_arg_value>(value);
}

}  // namespace qor
