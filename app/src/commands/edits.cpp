#include "commands/edits.hpp"

#include <array>
#include <span>
#include <string_view>

namespace qor {

using nlohmann::json;

namespace {

// What follows the tag: the object's entries (the tag among them, matching no payload key)
// or the array's further elements.
struct Payload {
    const json::object_t* object = nullptr;
    std::span<const json> elements;
};

template <class Record>
using VariantReader = ArgsResult<Record> (*)(const Payload& payload);

// One variant's payload by its field table; `noun` is "struct variant EqChange::Kind".
template <class Record, class Variant, std::size_t N>
ArgsResult<Record> read_variant(const Payload& payload, std::string_view noun,
                                const FieldSpec<Variant> (&fields)[N]) {
    Variant variant{};
    auto error = payload.object != nullptr
                     ? read_object_fields(*payload.object, fields, variant)
                     : read_array_fields(payload.elements, fields, variant, noun, LongArray::count);
    if (error)
        return std::unexpected(std::move(*error));
    return Record{variant};
}

// The variants whose one payload key is `value`.
template <class Record, class Variant, auto Read>
ArgsResult<Record> value_variant(const Payload& payload, std::string_view noun) {
    static constexpr FieldSpec<Variant> kFields[] = {field<&Variant::value, Read>("value")};
    return read_variant<Record>(payload, noun, kFields);
}

template <class Record, std::size_t N>
ArgsResult<Record> read_edit(const json& value, std::string_view noun,
                             const std::array<std::string_view, N>& tags,
                             const std::array<VariantReader<Record>, N>& readers) {
    const json* tag = nullptr;
    Payload payload;
    if (const auto* object = value.get_ptr<const json::object_t*>()) {
        auto found = object->find("field");
        if (found != object->end())
            tag = &found->second;
        payload.object = object;
    } else if (const auto* array = value.get_ptr<const json::array_t*>()) {
        if (!array->empty())
            tag = &array->front();
        if (!array->empty())
            payload.elements = std::span<const json>(*array).subspan(1);
    } else {
        return std::unexpected(invalid_type(value, noun));
    }
    if (tag == nullptr)
        return std::unexpected(missing_field("field"));
    const auto* text = tag->get_ptr<const std::string*>();
    if (text == nullptr)
        return std::unexpected(invalid_type(*tag, "variant identifier"));
    for (std::size_t i = 0; i < N; ++i) {
        if (*text == tags[i])
            return readers[i](payload);
    }
    return std::unexpected(unknown_variant(*text, tags));
}

using Eq = amp::EqChange;
using Limiter = amp::LimiterEdit;
using Gate = amp::GateEdit;

constexpr FieldSpec<Eq::Kind> kKindFields[] = {
    field<&Eq::Kind::kind, u8_arg_value>("kind"),
    field<&Eq::Kind::enabled, bool_arg_value>("enabled"),
};
constexpr FieldSpec<Eq::Bypass> kBypassFields[] = {
    field<&Eq::Bypass::bypass, bool_arg_value>("bypass"),
};

// Readers in variant order, beside the tag tables of the protocol library.
constexpr std::array<VariantReader<Eq>, 5> kEqReaders = {
    [](const Payload& p) {
        return read_variant<Eq>(p, "struct variant EqChange::Kind", kKindFields);
    },
    [](const Payload& p) {
        return value_variant<Eq, Eq::Boost, f32_arg_value>(p, "struct variant EqChange::Boost");
    },
    [](const Payload& p) {
        return value_variant<Eq, Eq::Freq, f32_arg_value>(p, "struct variant EqChange::Freq");
    },
    [](const Payload& p) {
        return value_variant<Eq, Eq::Q, f32_arg_value>(p, "struct variant EqChange::Q");
    },
    [](const Payload& p) {
        return read_variant<Eq>(p, "struct variant EqChange::Bypass", kBypassFields);
    },
};

constexpr std::array<VariantReader<Limiter>, 10> kLimiterReaders = {
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::RmsThreshold, f32_arg_value>(
            p, "struct variant LimiterEdit::RmsThreshold");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::RmsAttack, i16_arg_value>(
            p, "struct variant LimiterEdit::RmsAttack");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::RmsRelease, u8_arg_value>(
            p, "struct variant LimiterEdit::RmsRelease");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::RmsBypass, bool_arg_value>(
            p, "struct variant LimiterEdit::RmsBypass");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::RmsAuto, bool_arg_value>(
            p, "struct variant LimiterEdit::RmsAuto");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::PeakThreshold, f32_arg_value>(
            p, "struct variant LimiterEdit::PeakThreshold");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::PeakHold, i16_arg_value>(
            p, "struct variant LimiterEdit::PeakHold");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::PeakDecay, i16_arg_value>(
            p, "struct variant LimiterEdit::PeakDecay");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::PeakBypass, bool_arg_value>(
            p, "struct variant LimiterEdit::PeakBypass");
    },
    [](const Payload& p) {
        return value_variant<Limiter, Limiter::Load, f32_arg_value>(
            p, "struct variant LimiterEdit::Load");
    },
};

constexpr std::array<VariantReader<Gate>, 2> kGateReaders = {
    [](const Payload& p) {
        return value_variant<Gate, Gate::On, bool_arg_value>(p, "struct variant GateEdit::On");
    },
    [](const Payload& p) {
        return value_variant<Gate, Gate::Threshold, i8_arg_value>(
            p, "struct variant GateEdit::Threshold");
    },
};

}  // namespace

ArgsResult<amp::EqChange> parse_eq_change(const json& value) {
    return read_edit(value, "internally tagged enum EqChange", amp::kEqChangeTags, kEqReaders);
}

ArgsResult<amp::LimiterEdit> parse_limiter_edit(const json& value) {
    return read_edit(value, "internally tagged enum LimiterEdit", amp::kLimiterEditTags,
                     kLimiterReaders);
}

ArgsResult<amp::GateEdit> parse_gate_edit(const json& value) {
    return read_edit(value, "internally tagged enum GateEdit", amp::kGateEditTags, kGateReaders);
}

}  // namespace qor
