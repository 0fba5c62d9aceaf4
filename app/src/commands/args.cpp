#include "commands/args.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "amp/speaker.hpp"
#include "commands/edits.hpp"

namespace qor {

using nlohmann::json;

// ---- Reader messages ----------------------------------------------------------------

namespace {

std::string float_text(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace

std::string found_text(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case json::value_t::string:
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

std::string invalid_type(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found_text(found), expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found_text(found), expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> tags) {
    std::string list;
    for (std::string_view tag : tags) {
        if (!list.empty())
            list += ", ";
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
ArgsResult<T> integer_value(const json& value, std::string_view type) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) {
            return std::unexpected(invalid_value(value, type));
        }
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < static_cast<std::int64_t>(Limits::min()) ||
            number > static_cast<std::int64_t>(Limits::max())) {
            return std::unexpected(invalid_value(value, type));
        }
        return static_cast<T>(number);
    }
    return std::unexpected(invalid_type(value, type));
}

// Round to nearest single; from halfway above the largest finite float on, infinity.
float narrow_to_float(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
    if (std::fabs(value) >= kOverflow) {
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        return value > 0 ? kInfinity : -kInfinity;
    }
    return static_cast<float>(value);
}

}  // namespace

ArgsResult<std::uint8_t> u8_arg_value(const json& value) {
    return integer_value<std::uint8_t>(value, "u8");
}

ArgsResult<std::int8_t> i8_arg_value(const json& value) {
    return integer_value<std::int8_t>(value, "i8");
}

ArgsResult<std::int16_t> i16_arg_value(const json& value) {
    return integer_value<std::int16_t>(value, "i16");
}

ArgsResult<float> f32_arg_value(const json& value) {
    switch (value.type()) {
        case json::value_t::number_unsigned:
            return static_cast<float>(value.get<std::uint64_t>());
        case json::value_t::number_integer:
            return static_cast<float>(value.get<std::int64_t>());
        case json::value_t::number_float:
            return narrow_to_float(value.get<double>());
        default:
            return std::unexpected(invalid_type(value, "f32"));
    }
}

ArgsResult<bool> bool_arg_value(const json& value) {
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ArgsResult<std::string> text_arg_value(const json& value) {
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ArgsResult<std::optional<std::string>> optional_text_arg_value(const json& value) {
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string or null"));
    return value.get<std::string>();
}

ArgsResult<std::vector<float>> taps_arg_value(const json& value) {
    const auto* array = value.get_ptr<const json::array_t*>();
    if (array == nullptr)
        return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<float> taps;
    taps.reserve(array->size());
    for (const json& element : *array) {
        auto tap = f32_arg_value(element);
        if (!tap)
            return std::unexpected(std::move(tap.error()));
        taps.push_back(*tap);
    }
    return taps;
}

ArgsResult<std::optional<std::array<bool, 4>>> saved_arg_value(const json& value) {
    constexpr std::string_view kExpected = "an array of length 4";
    if (value.is_null())
        return std::optional<std::array<bool, 4>>();
    const auto* array = value.get_ptr<const json::array_t*>();
    if (array == nullptr)
        return std::unexpected(invalid_type(value, kExpected));
    std::array<bool, 4> saved{};
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (i >= array->size())
            return std::unexpected(invalid_length(array->size(), kExpected));
        auto flag = bool_arg_value((*array)[i]);
        if (!flag)
            return std::unexpected(std::move(flag.error()));
        saved[i] = *flag;
    }
    if (array->size() > saved.size()) {
        return std::unexpected(invalid_length(array->size(), "fewer elements in array"));
    }
    return saved;
}

ArgsResult<std::optional<std::vector<std::uint8_t>>> bands_arg_value(const json& value) {
    if (value.is_null())
        return std::optional<std::vector<std::uint8_t>>();
    const auto* array = value.get_ptr<const json::array_t*>();
    if (array == nullptr)
        return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::uint8_t> bands;
    bands.reserve(array->size());
    for (const json& element : *array) {
        auto band = u8_arg_value(element);
        if (!band)
            return std::unexpected(std::move(band.error()));
        bands.push_back(*band);
    }
    return bands;
}

// ---- Records --------------------------------------------------------------------------

namespace {

constexpr FieldNeed kOptional = FieldNeed::optional;

}  // namespace

template <>
ArgsResult<SetMuteSaved> args_from_value(const json& args) {
    static constexpr FieldSpec<SetMuteSaved> kFields[] = {
        field<&SetMuteSaved::key, text_arg_value>("key"),
        field<&SetMuteSaved::saved, saved_arg_value>("saved", kOptional),
    };
    return read_record(args, "struct SetMuteSaved", kFields);
}

template <>
ArgsResult<LocalIp> args_from_value(const json& args) {
    static constexpr FieldSpec<LocalIp> kFields[] = {
        field<&LocalIp::local_ip, text_arg_value>("localIp"),
    };
    return read_record(args, "struct LocalIp", kFields);
}

template <>
ArgsResult<Connect> args_from_value(const json& args) {
    static constexpr FieldSpec<Connect> kFields[] = {
        field<&Connect::local_ip, text_arg_value>("localIp"),
        field<&Connect::device_ip, text_arg_value>("deviceIp"),
    };
    return read_record(args, "struct Connect", kFields);
}

template <>
ArgsResult<DeviceIp> args_from_value(const json& args) {
    static constexpr FieldSpec<DeviceIp> kFields[] = {
        field<&DeviceIp::device_ip, text_arg_value>("deviceIp"),
    };
    return read_record(args, "struct DeviceIp", kFields);
}

template <>
ArgsResult<Target> args_from_value(const json& args) {
    static constexpr FieldSpec<Target> kFields[] = {
        field<&Target::device_ip, optional_text_arg_value>("deviceIp", kOptional),
    };
    return read_record(args, "struct Target", kFields);
}

template <>
ArgsResult<ChannelFlag> args_from_value(const json& args) {
    static constexpr FieldSpec<ChannelFlag> kFields[] = {
        field<&ChannelFlag::channel, u8_arg_value>("channel"),
        field<&ChannelFlag::flag, bool_arg_value>("flag", FieldNeed::required,
                                                  {"muted", "inverted"}),
    };
    return read_record(args, "struct ChannelFlag", kFields);
}

template <>
ArgsResult<SavePreset> args_from_value(const json& args) {
    static constexpr FieldSpec<SavePreset> kOwn[] = {
        field<&SavePreset::channel, u8_arg_value>("channel"),
        field<&SavePreset::file, text_arg_value>("file"),
        field<&SavePreset::overwrite, bool_arg_value>("overwrite", kOptional),
    };
    const auto* object = args.get_ptr<const json::object_t*>();
    if (object == nullptr)
        return std::unexpected(invalid_type(args, "struct SavePreset"));
    SavePreset record;
    if (auto error = read_object_fields(*object, kOwn, record)) {
        return std::unexpected(std::move(*error));
    }
    auto meta = amp::speaker_meta_visit(args);
    if (!meta)
        return std::unexpected(std::move(meta.error()));
    record.brand = std::move(meta->brand);
    record.family = std::move(meta->family);
    record.model = std::move(meta->model);
    record.ways = std::move(meta->ways);
    record.notes = std::move(meta->notes);
    return record;
}

template <>
ArgsResult<ChannelName> args_from_value(const json& args) {
    static constexpr FieldSpec<ChannelName> kFields[] = {
        field<&ChannelName::channel, u8_arg_value>("channel"),
        field<&ChannelName::name, text_arg_value>("name"),
    };
    return read_record(args, "struct ChannelName", kFields);
}

template <>
ArgsResult<ChannelDb> args_from_value(const json& args) {
    static constexpr FieldSpec<ChannelDb> kFields[] = {
        field<&ChannelDb::channel, u8_arg_value>("channel"),
        field<&ChannelDb::db, f32_arg_value>("db"),
    };
    return read_record(args, "struct ChannelDb", kFields);
}

template <>
ArgsResult<ChannelMs> args_from_value(const json& args) {
    static constexpr FieldSpec<ChannelMs> kFields[] = {
        field<&ChannelMs::channel, u8_arg_value>("channel"),
        field<&ChannelMs::ms, f32_arg_value>("ms"),
    };
    return read_record(args, "struct ChannelMs", kFields);
}

template <>
ArgsResult<InputMs> args_from_value(const json& args) {
    static constexpr FieldSpec<InputMs> kFields[] = {
        field<&InputMs::input, u8_arg_value>("input"),
        field<&InputMs::ms, f32_arg_value>("ms"),
    };
    return read_record(args, "struct InputMs", kFields);
}

template <>
ArgsResult<SetEqBypassSaved> args_from_value(const json& args) {
    static constexpr FieldSpec<SetEqBypassSaved> kFields[] = {
        field<&SetEqBypassSaved::key, text_arg_value>("key"),
        field<&SetEqBypassSaved::bands, bands_arg_value>("bands", kOptional),
    };
    return read_record(args, "struct SetEqBypassSaved", kFields);
}

template <>
ArgsResult<Trim> args_from_value(const json& args) {
    static constexpr FieldSpec<Trim> kFields[] = {
        field<&Trim::input, u8_arg_value>("input"),
        field<&Trim::db, f32_arg_value>("db"),
        field<&Trim::source_delay_ms, f32_arg_value>("sourceDelayMs"),
    };
    return read_record(args, "struct Trim", kFields);
}

template <>
ArgsResult<Gate> args_from_value(const json& args) {
    static constexpr FieldSpec<Gate> kFields[] = {
        field<&Gate::channel, u8_arg_value>("channel"),
        field<&Gate::edit, parse_gate_edit>("edit"),
    };
    return read_record(args, "struct Gate", kFields);
}

template <>
ArgsResult<InputEq> args_from_value(const json& args) {
    static constexpr FieldSpec<InputEq> kFields[] = {
        field<&InputEq::input, u8_arg_value>("input"),
        field<&InputEq::band, u8_arg_value>("band"),
        field<&InputEq::change, parse_eq_change>("change"),
    };
    return read_record(args, "struct InputEq", kFields);
}

template <>
ArgsResult<OutputEq> args_from_value(const json& args) {
    static constexpr FieldSpec<OutputEq> kFields[] = {
        field<&OutputEq::channel, u8_arg_value>("channel"),
        field<&OutputEq::band, u8_arg_value>("band"),
        field<&OutputEq::change, parse_eq_change>("change"),
    };
    return read_record(args, "struct OutputEq", kFields);
}

template <>
ArgsResult<LimiterArg> args_from_value(const json& args) {
    static constexpr FieldSpec<LimiterArg> kFields[] = {
        field<&LimiterArg::channel, u8_arg_value>("channel"),
        field<&LimiterArg::change, parse_limiter_edit>("change"),
    };
    return read_record(args, "struct Limiter", kFields);
}

template <>
ArgsResult<BackupArgs> args_from_value(const json& args) {
    static constexpr FieldSpec<BackupArgs> kFields[] = {
        field<&BackupArgs::device_ip, text_arg_value>("deviceIp"),
        field<&BackupArgs::name, text_arg_value>("name"),
    };
    return read_record(args, "struct BackupArgs", kFields);
}

template <>
ArgsResult<ChannelArg> args_from_value(const json& args) {
    static constexpr FieldSpec<ChannelArg> kFields[] = {
        field<&ChannelArg::channel, u8_arg_value>("channel"),
    };
    return read_record(args, "struct ChannelArg", kFields);
}

template <>
ArgsResult<FirArg> args_from_value(const json& args) {
    static constexpr FieldSpec<FirArg> kFields[] = {
        field<&FirArg::channel, u8_arg_value>("channel"),
        field<&FirArg::name, text_arg_value>("name"),
        field<&FirArg::taps, taps_arg_value>("taps"),
    };
    return read_record(args, "struct FirArg", kFields);
}

template <>
ArgsResult<FirFile> args_from_value(const json& args) {
    static constexpr FieldSpec<FirFile> kFields[] = {
        field<&FirFile::name, text_arg_value>("name"),
        field<&FirFile::taps, taps_arg_value>("taps"),
    };
    return read_record(args, "struct FirFile", kFields);
}

template <>
ArgsResult<EqFile> args_from_value(const json& args) {
    static constexpr FieldSpec<EqFile> kFields[] = {
        field<&EqFile::name, text_arg_value>("name"),
        field<&EqFile::text, text_arg_value>("text"),
    };
    return read_record(args, "struct EqFile", kFields);
}

template <>
ArgsResult<TextArg> args_from_value(const json& args) {
    static constexpr FieldSpec<TextArg> kFields[] = {
        field<&TextArg::text, text_arg_value>("text"),
    };
    return read_record(args, "struct TextArg", kFields);
}

template <>
ArgsResult<NameArg> args_from_value(const json& args) {
    static constexpr FieldSpec<NameArg> kFields[] = {
        field<&NameArg::name, text_arg_value>("name"),
    };
    return read_record(args, "struct NameArg", kFields);
}

template <>
ArgsResult<SaveSystem> args_from_value(const json& args) {
    static constexpr FieldSpec<SaveSystem> kFields[] = {
        field<&SaveSystem::file, text_arg_value>("file"),
        field<&SaveSystem::overwrite, bool_arg_value>("overwrite", FieldNeed::trailing),
    };
    return read_record(args, "struct SaveSystem", kFields);
}

template <>
ArgsResult<SlotArg> args_from_value(const json& args) {
    static constexpr FieldSpec<SlotArg> kFields[] = {
        field<&SlotArg::slot, u8_arg_value>("slot"),
    };
    return read_record(args, "struct SlotArg", kFields);
}

template <>
ArgsResult<SaveSlot> args_from_value(const json& args) {
    static constexpr FieldSpec<SaveSlot> kFields[] = {
        field<&SaveSlot::slot, u8_arg_value>("slot"),
        field<&SaveSlot::name, text_arg_value>("name"),
    };
    return read_record(args, "struct SaveSlot", kFields);
}

template <>
ArgsResult<CloneArgs> args_from_value(const json& args) {
    static constexpr FieldSpec<CloneArgs> kFields[] = {
        field<&CloneArgs::device_ip, text_arg_value>("deviceIp"),
        field<&CloneArgs::source, text_arg_value>("source"),
        field<&CloneArgs::name, text_arg_value>("name"),
    };
    return read_record(args, "struct CloneArgs", kFields);
}

template <>
ArgsResult<Route> args_from_value(const json& args) {
    static constexpr FieldSpec<Route> kFields[] = {
        field<&Route::output, u8_arg_value>("output"),
        field<&Route::input, u8_arg_value>("input"),
        field<&Route::enabled, bool_arg_value>("enabled"),
        field<&Route::level_db, f32_arg_value>("levelDb"),
    };
    return read_record(args, "struct Route", kFields);
}

std::optional<std::string> read_target(const json& args) {
    auto target = args_from_value<Target>(args);
    if (!target)
        return std::nullopt;
    return std::move(target->device_ip);
}

}  // namespace qor
