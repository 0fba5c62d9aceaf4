// Argument records of the commands and their JSON readers.
//
// Each command reads its arguments (one JSON value) into a record before it does anything.
// A reader gives the record or the reader's message; the dispatcher wraps that message in
// its argument-error text. Readers check only JSON kinds and integer widths: ranges belong
// to the command bodies and the request builders.
//
// Each record carries its name in the reader's messages (kName) and its fields (kFields:
// key, value kind, need), which the one reader args_from_value<R> reads. Shared rules:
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

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp/messages.hpp"
#include "commands/arg_fields.hpp"
#include "commands/edits.hpp"

namespace qor {

// ---- Records, in declaration order; kFields in array order ---------------------------

struct SetMuteSaved {
    std::string key;
    std::optional<std::array<bool, 4>> saved;  // null removes the key
    bool operator==(const SetMuteSaved&) const = default;

    static constexpr std::string_view kName = "struct SetMuteSaved";
    static constexpr std::array kFields{
        field<&SetMuteSaved::key, text_arg_value>("key"),
        field<&SetMuteSaved::saved, saved_arg_value>("saved", FieldNeed::optional),
    };
};

struct LocalIp {
    std::string local_ip;
    bool operator==(const LocalIp&) const = default;

    static constexpr std::string_view kName = "struct LocalIp";
    static constexpr std::array kFields{
        field<&LocalIp::local_ip, text_arg_value>("localIp"),
    };
};

struct Connect {
    std::string local_ip;
    std::string device_ip;
    bool operator==(const Connect&) const = default;

    static constexpr std::string_view kName = "struct Connect";
    static constexpr std::array kFields{
        field<&Connect::local_ip, text_arg_value>("localIp"),
        field<&Connect::device_ip, text_arg_value>("deviceIp"),
    };
};

struct DeviceIp {
    std::string device_ip;
    bool operator==(const DeviceIp&) const = default;

    static constexpr std::string_view kName = "struct DeviceIp";
    static constexpr std::array kFields{
        field<&DeviceIp::device_ip, text_arg_value>("deviceIp"),
    };
};

// Read from every command's arguments before the command is chosen.
struct Target {
    std::optional<std::string> device_ip;  // text or null
    bool operator==(const Target&) const = default;

    static constexpr std::string_view kName = "struct Target";
    static constexpr std::array kFields{
        field<&Target::device_ip, optional_text_arg_value>("deviceIp", FieldNeed::optional),
    };
};

struct ChannelFlag {
    std::uint8_t channel = 0;
    bool flag = false;
    bool operator==(const ChannelFlag&) const = default;

    static constexpr std::string_view kName = "struct ChannelFlag";
    static constexpr std::array kFields{
        field<&ChannelFlag::channel, u8_arg_value>("channel"),
        // Also set by the aliases "muted" and "inverted"; exactly one of the three.
        field<&ChannelFlag::flag, bool_arg_value>("flag", FieldNeed::required,
                                                  {"muted", "inverted"}),
    };
};

// Object form only. The speaker description's keys ("brand", "family", "model", "ways",
// "notes") sit beside the record's own and are read after them, by
// amp::speaker_meta_visit (only `ways` is required).
struct SavePreset {
    std::uint8_t channel = 0;
    std::string file;
    bool overwrite = false;
    std::string brand;
    std::string family;
    std::string model;
    std::string ways;
    std::string notes;
    bool operator==(const SavePreset&) const = default;

    static constexpr bool kObjectOnly = true;
    static std::optional<std::string> read_rest(const nlohmann::json& args, SavePreset& record);

    static constexpr std::string_view kName = "struct SavePreset";
    static constexpr std::array kFields{
        field<&SavePreset::channel, u8_arg_value>("channel"),
        field<&SavePreset::file, text_arg_value>("file"),
        field<&SavePreset::overwrite, bool_arg_value>("overwrite", FieldNeed::optional),
    };
};

struct ChannelName {
    std::uint8_t channel = 0;
    std::string name;
    bool operator==(const ChannelName&) const = default;

    static constexpr std::string_view kName = "struct ChannelName";
    static constexpr std::array kFields{
        field<&ChannelName::channel, u8_arg_value>("channel"),
        field<&ChannelName::name, text_arg_value>("name"),
    };
};

struct ChannelDb {
    std::uint8_t channel = 0;
    float db = 0;
    bool operator==(const ChannelDb&) const = default;

    static constexpr std::string_view kName = "struct ChannelDb";
    static constexpr std::array kFields{
        field<&ChannelDb::channel, u8_arg_value>("channel"),
        field<&ChannelDb::db, f32_arg_value>("db"),
    };
};

struct ChannelMs {
    std::uint8_t channel = 0;
    float ms = 0;
    bool operator==(const ChannelMs&) const = default;

    static constexpr std::string_view kName = "struct ChannelMs";
    static constexpr std::array kFields{
        field<&ChannelMs::channel, u8_arg_value>("channel"),
        field<&ChannelMs::ms, f32_arg_value>("ms"),
    };
};

struct InputMs {
    std::uint8_t input = 0;
    float ms = 0;
    bool operator==(const InputMs&) const = default;

    static constexpr std::string_view kName = "struct InputMs";
    static constexpr std::array kFields{
        field<&InputMs::input, u8_arg_value>("input"),
        field<&InputMs::ms, f32_arg_value>("ms"),
    };
};

struct SetEqBypassSaved {
    std::string key;
    std::optional<std::vector<std::uint8_t>> bands;  // null removes the key
    bool operator==(const SetEqBypassSaved&) const = default;

    static constexpr std::string_view kName = "struct SetEqBypassSaved";
    static constexpr std::array kFields{
        field<&SetEqBypassSaved::key, text_arg_value>("key"),
        field<&SetEqBypassSaved::bands, bands_arg_value>("bands", FieldNeed::optional),
    };
};

struct Trim {
    std::uint8_t input = 0;
    float db = 0;
    float source_delay_ms = 0;
    bool operator==(const Trim&) const = default;

    static constexpr std::string_view kName = "struct Trim";
    static constexpr std::array kFields{
        field<&Trim::input, u8_arg_value>("input"),
        field<&Trim::db, f32_arg_value>("db"),
        field<&Trim::source_delay_ms, f32_arg_value>("sourceDelayMs"),
    };
};

// The edit records have no default constructor (their variants are declared inside them),
// so these members start with their first variant.
struct Gate {
    std::uint8_t channel = 0;
    amp::GateEdit edit{amp::GateEdit::On{}};
    bool operator==(const Gate&) const = default;

    static constexpr std::string_view kName = "struct Gate";
    static constexpr std::array kFields{
        field<&Gate::channel, u8_arg_value>("channel"),
        field<&Gate::edit, parse_gate_edit>("edit"),
    };
};

struct InputEq {
    std::uint8_t input = 0;
    std::uint8_t band = 0;
    amp::EqChange change{amp::EqChange::Kind{}};
    bool operator==(const InputEq&) const = default;

    static constexpr std::string_view kName = "struct InputEq";
    static constexpr std::array kFields{
        field<&InputEq::input, u8_arg_value>("input"),
        field<&InputEq::band, u8_arg_value>("band"),
        field<&InputEq::change, parse_eq_change>("change"),
    };
};

struct OutputEq {
    std::uint8_t channel = 0;
    std::uint8_t band = 0;
    amp::EqChange change{amp::EqChange::Kind{}};
    bool operator==(const OutputEq&) const = default;

    static constexpr std::string_view kName = "struct OutputEq";
    static constexpr std::array kFields{
        field<&OutputEq::channel, u8_arg_value>("channel"),
        field<&OutputEq::band, u8_arg_value>("band"),
        field<&OutputEq::change, parse_eq_change>("change"),
    };
};

// Named "struct Limiter" in the reader's messages.
struct LimiterArg {
    std::uint8_t channel = 0;
    amp::LimiterEdit change{amp::LimiterEdit::RmsThreshold{}};
    bool operator==(const LimiterArg&) const = default;

    static constexpr std::string_view kName = "struct Limiter";
    static constexpr std::array kFields{
        field<&LimiterArg::channel, u8_arg_value>("channel"),
        field<&LimiterArg::change, parse_limiter_edit>("change"),
    };
};

struct BackupArgs {
    std::string device_ip;
    std::string name;
    bool operator==(const BackupArgs&) const = default;

    static constexpr std::string_view kName = "struct BackupArgs";
    static constexpr std::array kFields{
        field<&BackupArgs::device_ip, text_arg_value>("deviceIp"),
        field<&BackupArgs::name, text_arg_value>("name"),
    };
};

struct ChannelArg {
    std::uint8_t channel = 0;
    bool operator==(const ChannelArg&) const = default;

    static constexpr std::string_view kName = "struct ChannelArg";
    static constexpr std::array kFields{
        field<&ChannelArg::channel, u8_arg_value>("channel"),
    };
};

struct FirArg {
    std::uint8_t channel = 0;
    std::string name;
    std::vector<float> taps;
    bool operator==(const FirArg&) const = default;

    static constexpr std::string_view kName = "struct FirArg";
    static constexpr std::array kFields{
        field<&FirArg::channel, u8_arg_value>("channel"),
        field<&FirArg::name, text_arg_value>("name"),
        field<&FirArg::taps, taps_arg_value>("taps"),
    };
};

struct FirFile {
    std::string name;
    std::vector<float> taps;
    bool operator==(const FirFile&) const = default;

    static constexpr std::string_view kName = "struct FirFile";
    static constexpr std::array kFields{
        field<&FirFile::name, text_arg_value>("name"),
        field<&FirFile::taps, taps_arg_value>("taps"),
    };
};

struct EqFile {
    std::string name;
    std::string text;
    bool operator==(const EqFile&) const = default;

    static constexpr std::string_view kName = "struct EqFile";
    static constexpr std::array kFields{
        field<&EqFile::name, text_arg_value>("name"),
        field<&EqFile::text, text_arg_value>("text"),
    };
};

struct TextArg {
    std::string text;
    bool operator==(const TextArg&) const = default;

    static constexpr std::string_view kName = "struct TextArg";
    static constexpr std::array kFields{
        field<&TextArg::text, text_arg_value>("text"),
    };
};

struct NameArg {
    std::string name;
    bool operator==(const NameArg&) const = default;

    static constexpr std::string_view kName = "struct NameArg";
    static constexpr std::array kFields{
        field<&NameArg::name, text_arg_value>("name"),
    };
};

struct SaveSystem {
    std::string file;
    bool overwrite = false;
    bool operator==(const SaveSystem&) const = default;

    static constexpr std::string_view kName = "struct SaveSystem";
    static constexpr std::array kFields{
        field<&SaveSystem::file, text_arg_value>("file"),
        field<&SaveSystem::overwrite, bool_arg_value>("overwrite", FieldNeed::trailing),
    };
};

struct SlotArg {
    std::uint8_t slot = 0;
    bool operator==(const SlotArg&) const = default;

    static constexpr std::string_view kName = "struct SlotArg";
    static constexpr std::array kFields{
        field<&SlotArg::slot, u8_arg_value>("slot"),
    };
};

struct SaveSlot {
    std::uint8_t slot = 0;
    std::string name;
    bool operator==(const SaveSlot&) const = default;

    static constexpr std::string_view kName = "struct SaveSlot";
    static constexpr std::array kFields{
        field<&SaveSlot::slot, u8_arg_value>("slot"),
        field<&SaveSlot::name, text_arg_value>("name"),
    };
};

struct CloneArgs {
    std::string device_ip;
    std::string source;
    std::string name;
    bool operator==(const CloneArgs&) const = default;

    static constexpr std::string_view kName = "struct CloneArgs";
    static constexpr std::array kFields{
        field<&CloneArgs::device_ip, text_arg_value>("deviceIp"),
        field<&CloneArgs::source, text_arg_value>("source"),
        field<&CloneArgs::name, text_arg_value>("name"),
    };
};

struct Route {
    std::uint8_t output = 0;
    std::uint8_t input = 0;
    bool enabled = false;
    float level_db = 0;
    bool operator==(const Route&) const = default;

    static constexpr std::string_view kName = "struct Route";
    static constexpr std::array kFields{
        field<&Route::output, u8_arg_value>("output"),
        field<&Route::input, u8_arg_value>("input"),
        field<&Route::enabled, bool_arg_value>("enabled"),
        field<&Route::level_db, f32_arg_value>("levelDb"),
    };
};

// ---- The reader ------------------------------------------------------------------------

// The record from a command's arguments, or the reader's message.
template <class Record>
Outcome<Record> args_from_value(const nlohmann::json& args) {
    Record record{};
    std::optional<std::string> error;
    constexpr bool kObjectOnly = requires { Record::kObjectOnly; };
    if (const auto* object = args.get_ptr<const nlohmann::json::object_t*>()) {
        error = read_object_fields(*object, Record::kFields, record);
        if constexpr (kObjectOnly) {
            if (!error) error = Record::read_rest(args, record);
        }
    } else if (const auto* array = args.get_ptr<const nlohmann::json::array_t*>();
               array != nullptr && !kObjectOnly) {
        error = read_array_fields(*array, Record::kFields, record, Record::kName, LongArray::fewer);
    } else {
        error = invalid_type(args, Record::kName);
    }
    if (error) return std::unexpected(std::move(*error));
    return record;
}

// The target of a command: the `deviceIp` text, unchecked. None when it is absent or
// null and whenever the Target record cannot be read (that is never an error).
std::optional<std::string> read_target(const nlohmann::json& args);

}  // namespace qor
