/*
 * Turns amplifier events, status and session rows into JSON, either as text written straight
 * through a JsonWriter or as a value tree. Events and status take the form of the amp writers,
 * while session_rows_text goes through ResultTextForm, whose output has to agree with the tree
 * form of the same row. That form is recursive: write_value_text passes a value to
 * amp::write_json_as with ResultTextForm, whose record() writes each member through
 * write_value_text again, so nested records are sorted and their floats widened too.
 */
#include "session/events.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qor {

namespace {

// ---- The result form written as text ------------------------------------------------
// What amp::to_json_value builds and dump() prints, without the tree: each record's keys
// in byte order, floats widened to double and printed by the library's own number
// formatting, ill-formed UTF-8 in texts as U+FFFD (the writer's own rule).

template <class T>
void write_value_text(amp::JsonWriter& out, const T& value);

template <class T>
using Fields = std::remove_cvref_t<decltype(amp::kJsonFields<T>)>;

// One instantiation per field index gives every member of T a function of the same signature,
// whatever the member's own type, so that pointers to them fit in one array and can be sorted.
template <class T, std::size_t I>
void write_member(amp::JsonWriter& out, const T& record) {
    constexpr const auto& field = std::get<I>(amp::kJsonFields<T>);
    out.key(field.key);
    write_value_text(out, record.*(field.member));
}

template <class T>
struct SortedMember {
    std::string_view key;
    void (*write)(amp::JsonWriter&, const T&);
};

template <class T, std::size_t... I>
auto sorted_members(std::index_sequence<I...>) {
    std::array<SortedMember<T>, sizeof...(I)> members{
        SortedMember<T>{std::get<I>(amp::kJsonFields<T>).key.text(), &write_member<T, I>}...};
    // string_view compares chars as unsigned bytes, the order in which a std::map of std::string
    // keys, the default object of nlohmann::json, is dumped.
    std::ranges::sort(members, {}, &SortedMember<T>::key);
    return members;
}

// A record's members in key order, worked out once.
template <class T>
const auto& members_by_key() {
    // A function-local static: one table per record type, built on first use even when several
    // threads arrive together, and read-only afterwards.
    static const auto members =
        sorted_members<T>(std::make_index_sequence<std::tuple_size_v<Fields<T>>>{});
    return members;
}

void write_widened(amp::JsonWriter& out, double value) {
    // JSON has no NaN or infinity; dump() prints null for them as well.
    if (!std::isfinite(value)) {
        out.null();
        return;
    }
    std::array<char, 64> text{};
    // Widening shows in the digits: 0.1f comes out as 0.10000000149011612, not 0.1. to_chars
    // writes no terminating zero, so the length comes from the end it returns.
    const char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), value);
    out.raw(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

struct ResultTextForm {
    template <class T>
    static void record(amp::JsonWriter& out, const T& value) {
        out.begin_object();
        for (const auto& member : members_by_key<T>()) member.write(out, value);
        out.end_object();
    }
    template <class F>
    static void number(amp::JsonWriter& out, F value) {
        write_widened(out, static_cast<double>(value));
    }
};

template <class T>
void write_value_text(amp::JsonWriter& out, const T& value) {
    amp::write_json_as<ResultTextForm>(out, value);
}

}  // namespace

template <class Data>
std::string write_amp_event(const AmpEvent<Data>& event) {
    std::string text;
    amp::JsonWriter out(text);
    out.begin_object();
    // The keys go out in the order written here, device_ip before data, not sorted as in the
    // result form.
    out.key("device_ip");
    out.string(event.device_ip);
    out.key("data");
    if constexpr (std::is_same_v<Data, amp::SlotDirectory>) {
        amp::write_slot_directory(out, event.data);
    } else {
        amp::write_json(out, event.data);
    }
    out.end_object();
    return text;
}

// The template's body is visible in this source only, so a new payload type needs its own line
// here or its callers fail to link.
template std::string write_amp_event(const AmpEvent<amp::DeviceState>&);
template std::string write_amp_event(const AmpEvent<amp::LevelReading>&);
template std::string write_amp_event(const AmpEvent<amp::Heartbeat>&);
template std::string write_amp_event(const AmpEvent<amp::SlotDirectory>&);
template std::string write_amp_event(const AmpEvent<std::string>&);
template std::string write_amp_event(const AmpEvent<FirInfo>&);
template std::string write_amp_event(const AmpEvent<BackupProgress>&);
template std::string write_amp_event(const AmpEvent<RestoreProgress>&);

std::string write_amp_status(const AmpStatus& status) { return amp::json_text(status); }

nlohmann::json found_amp_to_value(const FoundAmp& found) { return amp::to_json_value(found); }

nlohmann::json session_row_to_value(const SessionRow& row) { return amp::to_json_value(row); }

std::string session_rows_text(const std::vector<SessionRow>& rows) {
    std::string text;
    amp::JsonWriter out(text);
    out.begin_array();
    for (const SessionRow& row : rows) write_value_text(out, row);
    out.end_array();
    return text;
}

nlohmann::json interface_info_to_value(const InterfaceInfo& info) {
    return amp::to_json_value(info);
}

}  // namespace qor
