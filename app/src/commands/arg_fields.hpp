// The building blocks of the argument and edit readers: the value readers of the field
// kinds, the reader's messages, and field tables read in object or array form.
//
// Value kinds and the texts they expect in wrong-kind messages:
//   u8 (integer 0..255; a fraction or exponent is a float and refused even when whole;
//   out of range gives "invalid value: integer `N`, expected u8"), f32 (any number,
//   rounded to single precision, overflow to infinity), "a boolean", "a string",
//   "a sequence" (number lists and band lists), "an array of length 4" (`saved`).
// Found values are described as "null", "boolean `true`", "integer `5`", "floating point
// `2.0`", "string \"x\"", "sequence" or "map".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/texts.hpp"

namespace qor {

// ---- Value readers of the field kinds -------------------------------------------------

Outcome<std::uint8_t> u8_arg_value(const nlohmann::json& value);
Outcome<std::int8_t> i8_arg_value(const nlohmann::json& value);
Outcome<std::int16_t> i16_arg_value(const nlohmann::json& value);
Outcome<float> f32_arg_value(const nlohmann::json& value);
Outcome<bool> bool_arg_value(const nlohmann::json& value);
Outcome<std::string> text_arg_value(const nlohmann::json& value);
Outcome<std::optional<std::string>> optional_text_arg_value(const nlohmann::json& value);
Outcome<std::vector<float>> taps_arg_value(const nlohmann::json& value);
Outcome<std::optional<std::array<bool, 4>>> saved_arg_value(const nlohmann::json& value);
Outcome<std::optional<std::vector<std::uint8_t>>> bands_arg_value(const nlohmann::json& value);

// ---- Reader messages ----------------------------------------------------------------

std::string found_text(const nlohmann::json& value);  // "integer `5`", "string \"x\"", ...
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> tags);
// "2 elements", "1 element".
std::string element_count(std::size_t count);
// "struct Connect with 2 elements", "struct Target with 1 element".
std::string with_elements(std::string_view noun, std::size_t count);

// ---- Field tables: the building blocks of the record and edit readers ----------------

enum class FieldNeed {
    required,
    optional,  // absent from an object: the member keeps its default
    trailing,  // optional, and may also be left off the end of the array form
};

// How an array with too many elements is reported: records expect "fewer elements in
// array", edit payloads the number of elements expected.
enum class LongArray { fewer, count };

template <class R>
struct FieldSpec {
    std::string_view key;
    std::array<std::string_view, 2> aliases{};
    std::optional<std::string> (*set)(const nlohmann::json& value, R& record) = nullptr;
    FieldNeed need = FieldNeed::required;

    bool matches(std::string_view text) const {
        return text == key || (!aliases[0].empty() && text == aliases[0]) ||
               (!aliases[1].empty() && text == aliases[1]);
    }
};

namespace detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

template <auto Member, auto Read>
std::optional<std::string> set_member(const nlohmann::json& value, RecordOf<Member>& record) {
    auto read = Read(value);
    if (!read) return std::move(read.error());
    record.*Member = std::move(*read);
    return std::nullopt;
}
}  // namespace detail

// field<&ChannelDb::db, f32_arg_value>("db"): the key, the member and the value reader.
template <auto Member, auto Read>
constexpr FieldSpec<detail::RecordOf<Member>> field(std::string_view key,
                                                    FieldNeed need = FieldNeed::required,
                                                    std::array<std::string_view, 2> aliases = {}) {
    return {key, aliases, &detail::set_member<Member, Read>, need};
}

inline constexpr std::size_t kMaxRecordFields = 8;

// Object form (the rules in commands/args.hpp). Keys no field knows are skipped.
template <class R, std::size_t N>
std::optional<std::string> read_object_fields(const nlohmann::json::object_t& object,
                                              const std::array<FieldSpec<R>, N>& fields,
                                              R& record) {
    static_assert(N <= kMaxRecordFields);
    std::array<bool, N> seen{};
    for (const auto& [key, value] : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!fields[i].matches(key)) continue;
            if (seen[i]) return duplicate_field(fields[i].key);
            seen[i] = true;
            if (auto error = fields[i].set(value, record)) return error;
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && fields[i].need == FieldNeed::required) return missing_field(fields[i].key);
    }
    return std::nullopt;
}

// Array form: element i into field i; `noun` names the record in the length message.
template <class R, std::size_t N>
std::optional<std::string> read_array_fields(std::span<const nlohmann::json> elements,
                                             const std::array<FieldSpec<R>, N>& fields, R& record,
                                             std::string_view noun, LongArray long_array) {
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= elements.size()) {
            if (fields[i].need == FieldNeed::trailing) break;
            return invalid_length(elements.size(), with_elements(noun, N));
        }
        if (auto error = fields[i].set(elements[i], record)) return error;
    }
    if (elements.size() > N) {
        return invalid_length(elements.size(), long_array == LongArray::fewer
                                                   ? std::string("fewer elements in array")
                                                   : element_count(N));
    }
    return std::nullopt;
}

}  // namespace qor
