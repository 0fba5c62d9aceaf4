// Both JSON forms of a record from one list of its fields, so that the keys of an event
// and of a command result cannot drift apart.
//
//   template <> inline constexpr auto kJsonFields<LevelReading> = std::tuple{
//       json_field("channel", &LevelReading::channel), json_field("db", &LevelReading::db)};
//   write_json(out, level);         // {"channel":1,"db":-6.5}, keys in list order
//   nlohmann::json v = to_json_value(level);  // keys sorted, the float widened
//
// Member kinds: records with a field list (an object), bool, floats, integers (signed
// ones with their sign), texts, std::optional (null when empty) and fixed or growing
// sequences (an array in index order). Event text (write_json): floats in their shortest
// 32-bit form, NaN and infinities null, invalid UTF-8 written as U+FFFD. Result values
// (to_json_value): floats widened to double or null, texts made valid UTF-8, so that
// dumping never throws.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "amp/json_writer.hpp"
#include "amp/text.hpp"

namespace amp {

// One member of a record and its key.
template <class T, class M>
struct JsonField {
    JsonKey key;
    M T::* member;
};

template <class T, class M>
constexpr JsonField<T, M> json_field(JsonKey key, M T::* member) {
    return {key, member};
}

// A record's fields in declaration order: specialise with a std::tuple of json_field.
template <class T>
inline constexpr std::nullptr_t kJsonFields = nullptr;

template <class T>
concept JsonRecord = !std::is_same_v<std::remove_cvref_t<decltype(kJsonFields<T>)>, std::nullptr_t>;

namespace detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
}  // namespace detail

// A float as a result value: widened to double, or null when not finite.
inline nlohmann::json float_to_value(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

// The walk over the member kinds that every text form shares. `Form` writes what differs
// between forms: a record (`Form::record(out, value)`, which writes each member with
// write_json_as<Form>) and a float (`Form::number`). Texts go to the writer as they are: it
// writes ill-formed UTF-8 as U+FFFD.
template <class Form, class T>
void write_json_as(JsonWriter& out, const T& value) {
    if constexpr (JsonRecord<T>) {
        Form::record(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.boolean(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        Form::number(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        out.integer(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out.string(value);
    } else if constexpr (detail::kIsOptional<T>) {
        if (value) {
            write_json_as<Form>(out, *value);
        } else {
            out.null();
        }
    } else {
        out.begin_array();
        for (const auto& element : value) write_json_as<Form>(out, element);
        out.end_array();
    }
}

// The event text: keys in list order, floats as they are.
struct EventTextForm {
    template <class T>
    static void record(JsonWriter& out, const T& value) {
        out.begin_object();
        std::apply(
            [&](const auto&... field) {
                ((out.key(field.key), write_json_as<EventTextForm>(out, value.*field.member)), ...);
            },
            kJsonFields<T>);
        out.end_object();
    }
    template <class F>
    static void number(JsonWriter& out, F value) {
        out.number(value);
    }
};

template <class T>
void write_json(JsonWriter& out, const T& value) {
    write_json_as<EventTextForm>(out, value);
}

template <class T>
nlohmann::json to_json_value(const T& value) {
    if constexpr (JsonRecord<T>) {
        nlohmann::json object = nlohmann::json::object();
        std::apply(
            [&](const auto&... field) {
                (object.emplace(std::string(field.key.text()), to_json_value(value.*field.member)),
                 ...);
            },
            kJsonFields<T>);
        return object;
    } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
        return value;
    } else if constexpr (std::is_floating_point_v<T>) {
        return float_to_value(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return to_valid_utf8(value);
    } else if constexpr (detail::kIsOptional<T>) {
        return value ? to_json_value(*value) : nlohmann::json(nullptr);
    } else {
        nlohmann::json array = nlohmann::json::array();
        array.get_ref<nlohmann::json::array_t&>().reserve(std::size(value));
        for (const auto& element : value) array.push_back(to_json_value(element));
        return array;
    }
}

// The event text of one value on its own.
template <class T>
std::string json_text(const T& value) {
    std::string text;
    JsonWriter out(text);
    write_json(out, value);
    return text;
}

}  // namespace amp
