/*
 * Reads JSON edits, given as tagged objects or arrays, into typed EQ, limiter and gate records.
 * Each public parser hands read_edit three parallel arrays of tags, nouns and readers, in which
 * one index stands for one variant. read_edit splits the tag from the payload, and the reader it
 * picks fills that variant through a field table. The first failure ends the reading and is
 * returned as a text.
 */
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
    // Null marks the array form, so an array holding just its tag is still told apart from an
    // object. Both members borrow from the JSON value being read.
    const json::object_t* object = nullptr;
    std::span<const json> elements;
};

// One signature for every variant of a record, so that readers of different variants can stand in
// one array.
template <class Record>
using VariantReader = Outcome<Record> (*)(const Payload& payload, std::string_view noun);

// One variant's payload by its field table; `noun` is "struct variant EqChange::Kind".
template <class Record, class Variant, const auto& Fields>
Outcome<Record> read_variant(const Payload& payload, std::string_view noun) {
    // A fresh variant is filled field by field. If a field fails, the half-filled variant is
    // dropped and only the error leaves.
    Variant variant{};
    auto error = payload.object != nullptr
                     ? read_object_fields(*payload.object, Fields, variant)
                     : read_array_fields(payload.elements, Fields, variant, noun, LongArray::count);
    if (error) return std::unexpected(std::move(*error));
    return Record{variant};
}

// The variants whose one payload key is `value`.
template <class Variant, auto Read>
constexpr std::array kValueFields{field<&Variant::value, Read>("value")};

// A ready reader for a variant with a single "value" key. With Gate::On and bool_arg_value, the
// payload "value": true becomes a Gate holding On with value true.
template <class Record, class Variant, auto Read>
constexpr VariantReader<Record> value_reader =
    &read_variant<Record, Variant, kValueFields<Variant, Read>>;

// `tags`, `nouns` and `readers` in variant order.
template <class Record, std::size_t N>
Outcome<Record> read_edit(const json& value, std::string_view noun,
                          const std::array<std::string_view, N>& tags,
                          const std::array<std::string_view, N>& nouns,
                          const std::array<VariantReader<Record>, N>& readers) {
    // Stays null both for an object without "field" and for an empty array, so the two cases share
    // the one error below.
    const json* tag = nullptr;
    Payload payload;
    if (const auto* object = value.get_ptr<const json::object_t*>()) {
        auto found = object->find("field");
        if (found != object->end()) tag = &found->second;
        payload.object = object;
    } else if (const auto* array = value.get_ptr<const json::array_t*>()) {
        if (!array->empty()) {
            tag = &array->front();
            // Drops the tag, leaving the payload by position: ["kind", 3, true] passes on 3 and
            // true. The check for an empty array must come first, as subspan(1) needs at least one
            // element.
            payload.elements = std::span<const json>(*array).subspan(1);
        }
    } else {
        return std::unexpected(invalid_type(value, noun));
    }
    if (tag == nullptr) return std::unexpected(missing_field("field"));
    const auto* text = tag->get_ptr<const std::string*>();
    if (text == nullptr) return std::unexpected(invalid_type(*tag, "variant identifier"));
    for (std::size_t i = 0; i < N; ++i) {
        // The tag's position selects reader and noun alike. The shared N makes the compiler check
        // that the arrays are equally long, but not that their order agrees.
        if (*text == tags[i]) return readers[i](payload, nouns[i]);
    }
    return std::unexpected(unknown_variant(*text, tags));
}

using Eq = amp::EqChange;
using Limiter = amp::LimiterEdit;
using Gate = amp::GateEdit;

// The order here is the order of elements in the array form: kind first, then enabled.
constexpr std::array kKindFields{
    field<&Eq::Kind::kind, u8_arg_value>("kind"),
    field<&Eq::Kind::enabled, bool_arg_value>("enabled"),
};
// Needs its own table because its key is "bypass" and not "value".
constexpr std::array kBypassFields{
    field<&Eq::Bypass::bypass, bool_arg_value>("bypass"),
};

constexpr std::array<std::string_view, 5> kEqNouns = {
    "struct variant EqChange::Kind", "struct variant EqChange::Boost",
    "struct variant EqChange::Freq", "struct variant EqChange::Q",
    "struct variant EqChange::Bypass"};
constexpr std::array<VariantReader<Eq>, 5> kEqReaders = {
    &read_variant<Eq, Eq::Kind, kKindFields>,     value_reader<Eq, Eq::Boost, f32_arg_value>,
    value_reader<Eq, Eq::Freq, f32_arg_value>,    value_reader<Eq, Eq::Q, f32_arg_value>,
    &read_variant<Eq, Eq::Bypass, kBypassFields>,
};

// Goes with the readers below entry by entry; a noun out of place would name the wrong variant in
// a message about array length.
constexpr std::array<std::string_view, 10> kLimiterNouns = {
    "struct variant LimiterEdit::RmsThreshold", "struct variant LimiterEdit::RmsAttack",
    "struct variant LimiterEdit::RmsRelease",   "struct variant LimiterEdit::RmsBypass",
    "struct variant LimiterEdit::RmsAuto",      "struct variant LimiterEdit::PeakThreshold",
    "struct variant LimiterEdit::PeakHold",     "struct variant LimiterEdit::PeakDecay",
    "struct variant LimiterEdit::PeakBypass",   "struct variant LimiterEdit::Load"};
// All entries have the same type, so swapping two of them compiles, yet the tag would then fill
// another variant, perhaps with another number type.
constexpr std::array<VariantReader<Limiter>, 10> kLimiterReaders = {
    value_reader<Limiter, Limiter::RmsThreshold, f32_arg_value>,
    value_reader<Limiter, Limiter::RmsAttack, i16_arg_value>,
    value_reader<Limiter, Limiter::RmsRelease, u8_arg_value>,
    value_reader<Limiter, Limiter::RmsBypass, bool_arg_value>,
    value_reader<Limiter, Limiter::RmsAuto, bool_arg_value>,
    value_reader<Limiter, Limiter::PeakThreshold, f32_arg_value>,
    value_reader<Limiter, Limiter::PeakHold, i16_arg_value>,
    value_reader<Limiter, Limiter::PeakDecay, i16_arg_value>,
    value_reader<Limiter, Limiter::PeakBypass, bool_arg_value>,
    value_reader<Limiter, Limiter::Load, f32_arg_value>,
};

constexpr std::array<std::string_view, 2> kGateNouns = {"struct variant GateEdit::On",
                                                        "struct variant GateEdit::Threshold"};
constexpr std::array<VariantReader<Gate>, 2> kGateReaders = {
    value_reader<Gate, Gate::On, bool_arg_value>,
    value_reader<Gate, Gate::Threshold, i8_arg_value>,
};

}  // namespace

// The noun given here is used only when the value is neither an object nor an array; later errors
// use the chosen variant's noun.
Outcome<amp::EqChange> parse_eq_change(const json& value) {
    return read_edit(value, "internally tagged enum EqChange", amp::kEqChangeTags, kEqNouns,
                     kEqReaders);
}

Outcome<amp::LimiterEdit> parse_limiter_edit(const json& value) {
    return read_edit(value, "internally tagged enum LimiterEdit", amp::kLimiterEditTags,
                     kLimiterNouns, kLimiterReaders);
}

Outcome<amp::GateEdit> parse_gate_edit(const json& value) {
    // A new gate variant needs a tag, a noun and a reader at the same index; with one missing, N
    // cannot be deduced and the call does not compile.
    return read_edit(value, "internally tagged enum GateEdit", amp::kGateEditTags, kGateNouns,
                     kGateReaders);
}

}  // namespace qor
