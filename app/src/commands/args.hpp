// Argument records of the commands and their JSON readers.
//
// Each command reads its arguments (one JSON value) into a record before it does anything.
// A reader gives the record or the reader's message; the dispatcher wraps that message in
// its argument-error text. Readers check only JSON kinds and integer widths: ranges belong
// to the command bodies and the request builders.
//
// Shared rules of args_from_value<R>:
//  - An object: pairs in ascending byte order of the key. Unknown keys are skipped with
//    their value unexamined (so `deviceIp` may ride along with any record). A known key
//    is read by its field's kind; the first bad value ends the reading. Then the first
//    required field without a value, in declaration order, gives "missing field `key`".
//    A field set twice (only through the ChannelFlag aliases) gives "duplicate field
//    `flag`".
//  - An array: element i is field i in declaration order. Too few elements give
//    "invalid length N, expected struct R with K elements" (SaveSystem may leave out its
//    `overwrite`); too many, after the fields have been read, "invalid length N,
//    expected fewer elements in array".
//  - Anything else: "invalid type: <found>, expected struct R". SavePreset takes only
//    an object.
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
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp/messages.hpp"

namespace qor {

template <class T>
using ArgsResult = std::expected<T, std::string>;

// ---- Records, in declaration order; fields in array order, JSON keys in comments -------

struct SetMuteSaved {
    std::string key;                           // "key"
    std::optional<std::array<bool, 4>> saved;  // "saved", optional; null removes the key
    bool operator==(const SetMuteSaved&) const = default;
};

struct LocalIp {
    std::string local_ip;  // "localIp"
    bool operator==(const LocalIp&) const = default;
};

struct Connect {
    std::string local_ip;   // "localIp"
    std::string device_ip;  // "deviceIp"
    bool operator==(const Connect&) const = default;
};

struct DeviceIp {
    std::string device_ip;  // "deviceIp"
    bool operator==(const DeviceIp&) const = default;
};

// Read from every command's arguments before the command is chosen.
struct Target {
    std::optional<std::string> device_ip;  // "deviceIp", optional, text or null
    bool operator==(const Target&) const = default;
};

struct ChannelFlag {
    std::uint8_t channel = 0;  // "channel"
    bool flag = false;         // "flag", or its aliases "muted" and "inverted" (exactly one)
    bool operator==(const ChannelFlag&) const = default;
};

// Object form only. The speaker description's keys sit beside the record's own and are
// read after them, by amp::speaker_meta_visit (only `ways` is required).
struct SavePreset {
    std::uint8_t channel = 0;  // "channel"
    std::string file;          // "file"
    bool overwrite = false;    // "overwrite", optional
    std::string brand;         // "brand", optional
    std::string family;        // "family", optional
    std::string model;         // "model", optional
    std::string ways;          // "ways"
    std::string notes;         // "notes", optional
    bool operator==(const SavePreset&) const = default;
};

struct ChannelName {
    std::uint8_t channel = 0;  // "channel"
    std::string name;          // "name"
    bool operator==(const ChannelName&) const = default;
};

struct ChannelDb {
    std::uint8_t channel = 0;  // "channel"
    float db = 0;              // "db"
    bool operator==(const ChannelDb&) const = default;
};

struct ChannelMs {
    std::uint8_t channel = 0;  // "channel"
    float ms = 0;              // "ms"
    bool operator==(const ChannelMs&) const = default;
};

struct InputMs {
    std::uint8_t input = 0;  // "input"
    float ms = 0;            // "ms"
    bool operator==(const InputMs&) const = default;
};

struct SetEqBypassSaved {
    std::string key;                                 // "key"
    std::optional<std::vector<std::uint8_t>> bands;  // "bands", optional; null removes the key
    bool operator==(const SetEqBypassSaved&) const = default;
};

struct Trim {
    std::uint8_t input = 0;     // "input"
    float db = 0;               // "db"
    float source_delay_ms = 0;  // "sourceDelayMs"
    bool operator==(const Trim&) const = default;
};

// The edit records have no default constructor (their variants are declared inside them),
// so these members start with their first variant.
struct Gate {
    std::uint8_t channel = 0;                 // "channel"
    amp::GateEdit edit{amp::GateEdit::On{}};  // "edit"
    bool operator==(const Gate&) const = default;
};

struct InputEq {
    std::uint8_t input = 0;                       // "input"
    std::uint8_t band = 0;                        // "band"
    amp::EqChange change{amp::EqChange::Kind{}};  // "change"
    bool operator==(const InputEq&) const = default;
};

struct OutputEq {
    std::uint8_t channel = 0;                     // "channel"
    std::uint8_t band = 0;                        // "band"
    amp::EqChange change{amp::EqChange::Kind{}};  // "change"
    bool operator==(const OutputEq&) const = default;
};

// Named "struct Limiter" in the reader's messages.
struct LimiterArg {
    std::uint8_t channel = 0;                                   // "channel"
    amp::LimiterEdit change{amp::LimiterEdit::RmsThreshold{}};  // "change"
    bool operator==(const LimiterArg&) const = default;
};

struct BackupArgs {
    std::string device_ip;  // "deviceIp"
    std::string name;       // "name"
    bool operator==(const BackupArgs&) const = default;
};

struct ChannelArg {
    std::uint8_t channel = 0;  // "channel"
    bool operator==(const ChannelArg&) const = default;
};

struct FirArg {
    std::uint8_t channel = 0;  // "channel"
    std::string name;          // "name"
    std::vector<float> taps;   // "taps"
    bool operator==(const FirArg&) const = default;
};

struct FirFile {
    std::string name;         // "name"
    std::vector<float> taps;  // "taps"
    bool operator==(const FirFile&) const = default;
};

struct EqFile {
    std::string name;  // "name"
    std::string text;  // "text"
    bool operator==(const EqFile&) const = default;
};

struct TextArg {
    std::string text;  // "text"
    bool operator==(const TextArg&) const = default;
};

struct NameArg {
    std::string name;  // "name"
    bool operator==(const NameArg&) const = default;
};

struct SaveSystem {
    std::string file;        // "file"
    bool overwrite = false;  // "overwrite", optional (also at the end of the array form)
    bool operator==(const SaveSystem&) const = default;
};

struct SlotArg {
    std::uint8_t slot = 0;  // "slot"
    bool operator==(const SlotArg&) const = default;
};

struct SaveSlot {
    std::uint8_t slot = 0;  // "slot"
    std::string name;       // "name"
    bool operator==(const SaveSlot&) const = default;
};

struct CloneArgs {
    std::string device_ip;  // "deviceIp"
    std::string source;     // "source"
    std::string name;       // "name"
    bool operator==(const CloneArgs&) const = default;
};

struct Route {
    std::uint8_t output = 0;  // "output"
    std::uint8_t input = 0;   // "input"
    bool enabled = false;     // "enabled"
    float level_db = 0;       // "levelDb"
    bool operator==(const Route&) const = default;
};

// ---- Readers ----------------------------------------------------------------------------

// The record from a command's arguments, or the reader's message; one per record.
template <class Record>
ArgsResult<Record> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<SetMuteSaved> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<LocalIp> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<Connect> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<DeviceIp> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<Target> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<ChannelFlag> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<SavePreset> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<ChannelName> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<ChannelDb> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<ChannelMs> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<InputMs> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<SetEqBypassSaved> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<Trim> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<Gate> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<InputEq> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<OutputEq> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<LimiterArg> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<BackupArgs> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<ChannelArg> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<FirArg> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<FirFile> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<EqFile> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<TextArg> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<NameArg> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<SaveSystem> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<SlotArg> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<SaveSlot> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<CloneArgs> args_from_value(const nlohmann::json& args);
template <>
ArgsResult<Route> args_from_value(const nlohmann::json& args);

// The target of a command: the `deviceIp` text, unchecked. None when it is absent or
// null and whenever the Target record cannot be read (that is never an error).
std::optional<std::string> read_target(const nlohmann::json& args);

// ---- Value readers of the field kinds -------------------------------------------------

ArgsResult<std::uint8_t> u8_arg_value(const nlohmann::json& value);
ArgsResult<std::int8_t> i8_arg_value(const nlohmann::json& value);
ArgsResult<std::int16_t> i16_arg_value(const nlohmann::json& value);
ArgsResult<float> f32_arg_value(const nlohmann::json& value);
ArgsResult<bool> bool_arg_value(const nlohmann::json& value);
ArgsResult<std::string> text_arg_value(const nlohmann::json& value);
ArgsResult<std::optional<std::string>> optional_text_arg_value(const nlohmann::json& value);
ArgsResult<std::vector<float>> taps_arg_value(const nlohmann::json& value);
ArgsResult<std::optional<std::array<bool, 4>>> saved_arg_value(const nlohmann::json& value);
ArgsResult<std::optional<std::vector<std::uint8_t>>> bands_arg_value(const nlohmann::json& value);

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
    if (!read)
        return std::move(read.error());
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

// Object form: see the rules at the top. Keys no field knows are skipped.
template <class R, std::size_t N>
std::optional<std::string> read_object_fields(const nlohmann::json::object_t& object,
                                              const FieldSpec<R> (&fields)[N], R& record) {
    static_assert(N <= kMaxRecordFields);
    std::array<bool, N> seen{};
    for (const auto& [key, value] : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!fields[i].matches(key))
                continue;
            if (seen[i])
                return duplicate_field(fields[i].key);
            seen[i] = true;
            if (auto error = fields[i].set(value, record))
                return error;
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && fields[i].need == FieldNeed::required)
            return missing_field(fields[i].key);
    }
    return std::nullopt;
}

// Array form: element i into field i; `noun` names the record in the length message.
template <class R, std::size_t N>
std::optional<std::string> read_array_fields(std::span<const nlohmann::json> elements,
                                             const FieldSpec<R> (&fields)[N], R& record,
                                             std::string_view noun, LongArray long_array) {
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= elements.size()) {
            if (fields[i].need == FieldNeed::trailing)
                break;
            return invalid_length(elements.size(), with_elements(noun, N));
        }
        if (auto error = fields[i].set(elements[i], record))
            return error;
    }
    if (elements.size() > N) {
        return invalid_length(elements.size(), long_array == LongArray::fewer
                                                   ? std::string("fewer elements in array")
                                                   : element_count(N));
    }
    return std::nullopt;
}

// A whole record in object or array form; `noun` is its name, such as "struct Connect".
template <class R, std::size_t N>
ArgsResult<R> read_record(const nlohmann::json& args, std::string_view noun,
                          const FieldSpec<R> (&fields)[N]) {
    R record{};
    std::optional<std::string> error;
    if (const auto* object = args.get_ptr<const nlohmann::json::object_t*>()) {
        error = read_object_fields(*object, fields, record);
    } else if (const auto* array = args.get_ptr<const nlohmann::json::array_t*>()) {
        error = read_array_fields(*array, fields, record, noun, LongArray::fewer);
    } else {
        error = invalid_type(args, noun);
    }
    if (error)
        return std::unexpected(std::move(*error));
    return record;
}

}  // namespace qor
