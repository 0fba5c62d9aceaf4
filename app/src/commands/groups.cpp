/*
 * Keeps two remembered maps, mute groups and EQ bypass groups, in the session state and in a file
 * each, and announces changes as events. The templates read_group and change_group serve both,
 * with MuteKind and EqBypassKind supplying the slot, path, parser and event name. A map is loaded
 * from its file on first use, under the session lock; from then on the copy in memory is the one
 * that counts. A change is made and numbered under that lock, then written and emitted under a
 * separate mutex, so an older state cannot replace a newer one.
 */
#include "commands/groups.hpp"

#include <algorithm>
#include <exception>

#include "amp/bytes.hpp"
#include "amp/json_writer.hpp"
#include "commands/active_session.hpp"
#include "commands/library.hpp"
#include "platform/paths.hpp"

namespace qor {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxBands = 8;

// Parsed text holds whole numbers from 0 up as unsigned and negative ones as signed, hence two
// branches. 255 is accepted; 256, -1 and 2.0 give nothing.
std::optional<std::uint8_t> band_number(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= 255) return static_cast<std::uint8_t>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= 255) return static_cast<std::uint8_t>(n);
    }
    return std::nullopt;
}

// All or nothing: one entry that read_value refuses rejects the whole text, so a caller never gets
// part of a map.
template <class Map, class ReadValue>
std::optional<Map> parse_groups(std::string_view text, ReadValue read_value) {
    // Discarded for anything but one JSON value followed by white space.
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    Map map;
    for (const auto& [key, value] : parsed.items()) {
        auto read = read_value(value);
        if (!read) return std::nullopt;
        map[key] = std::move(*read);
    }
    return map;
}

// The file form: the whole map in nlohmann's pretty form, in the map's own order.
template <class Map>
std::string file_text(const Map& map) {
    // ordered_json keeps the order of insertion, whereas plain json would sort the keys again.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : map) object[key] = value;
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_value(amp::JsonWriter& out, const std::array<bool, 4>& flags) {
    out.begin_array();
    for (const bool flag : flags) out.boolean(flag);
    out.end_array();
}

void write_value(amp::JsonWriter& out, const std::vector<std::uint8_t>& bands) {
    out.begin_array();
    for (const std::uint8_t band : bands) out.integer(band);
    out.end_array();
}

// Builds the compact text sent with an event. The write_value overloads choose the form of each
// entry: four booleans or a list of band numbers.
template <class Map>
std::string event_text(const Map& map) {
    std::string text;
    amp::JsonWriter out(text);
    out.begin_object();
    for (const auto& [key, value] : map) {
        out.key(key);
        write_value(out, value);
    }
    out.end_object();
    return text;
}

template <class Map>
Json result_value(const Map& map) {
    // Created as an object explicitly, so that an empty map is answered with {} and not null.
    Json object = Json::object();
    for (const auto& [key, value] : map) object[key] = value;
    return object;
}

// Compile-time description of one kind of group. kSlot and kPublished are member pointers, which
// let the templates reach the right map and the right counter without a branch.
struct MuteKind {
    using Map = MuteGroups;
    using Value = std::array<bool, 4>;
    static constexpr std::string_view kEvent = "amp:mutes";
    static constexpr auto kSlot = &SessionState::mute_groups;
    static constexpr auto kPublished = &GroupsPublished::mute;
    static Outcome<std::filesystem::path> path() { return mute_groups_path(); }
    static std::optional<Map> parse(std::string_view text) { return parse_mute_groups(text); }
};

struct EqBypassKind {
    using Map = EqBypassGroups;
    using Value = std::vector<std::uint8_t>;
    static constexpr std::string_view kEvent = "amp:eqbypass";
    static constexpr auto kSlot = &SessionState::eq_bypass_groups;
    static constexpr auto kPublished = &GroupsPublished::eq_bypass;
    static Outcome<std::filesystem::path> path() { return eq_bypass_path(); }
    static std::optional<Map> parse(std::string_view text) { return parse_eq_bypass_groups(text); }
};

template <class Kind>
typename Kind::Map& loaded(std::optional<typename Kind::Map>& map) {
    if (!map) {
        // Set before the file is tried, so a missing path, an unreadable file or refused text
        // leaves an empty map, and the file is not read again. The caller must hold the session
        // lock, also while it uses the returned reference.
        map.emplace();
        if (const auto path = Kind::path()) {
            if (const auto bytes = read_whole_file(*path)) {
                const std::string_view text(reinterpret_cast<const char*>(bytes->data()),
                                            bytes->size());
                if (auto parsed = Kind::parse(text)) *map = std::move(*parsed);
            }
        }
    }
    return *map;
}

// Failures are deliberately dropped: the change stays in the session's memory and the command
// still succeeds.
template <class Kind>
void save_group_file(const typename Kind::Map& map) {
    const auto path = Kind::path();
    if (!path) return;
    (void)create_folder(path->parent_path());
    (void)replace_file(*path, file_text(map));
}

// The limit counts bytes, not characters: in UTF-8 an umlaut takes two, so 32 of them fill a key.
bool valid_key(const std::string& key) { return !key.empty() && key.size() <= kMaxKeyBytes; }

// The argument checks, made before the lock: the key, then the bands.
std::optional<std::string> mute_saved_refusal(const SetMuteSaved& args) {
    if (!valid_key(args.key)) return "Ungültiger Schlüssel";
    return std::nullopt;
}

std::optional<std::string> eq_bypass_saved_refusal(const SetEqBypassSaved& args) {
    if (!valid_key(args.key)) return "Ungültiger Schlüssel";
    // Absent bands mean removal and need no check. An empty list is valid and is stored as such.
    if (args.bands) {
        const auto& bands = *args.bands;
        // Both the count and each number are limited: [1, 8] passes, while [0], [9] or a list of
        // nine bands is refused.
        const bool valid =
            bands.size() <= kMaxBands &&
            std::ranges::all_of(bands, [](std::uint8_t b) { return b >= 1 && b <= 8; });
        if (!valid) return "Ungültige Bänder";
    }
    return std::nullopt;
}

}  // namespace

std::optional<MuteGroups> parse_mute_groups(std::string_view text) {
    return parse_groups<MuteGroups>(text,
                                    [](const Json& value) -> std::optional<std::array<bool, 4>> {
                                        // Exactly four booleans are required; [true, false, true]
                                        // or a 1 in place of true rejects the whole text through
                                        // parse_groups.
                                        if (!value.is_array() || value.size() != 4)
                                            return std::nullopt;
                                        std::array<bool, 4> flags{};
                                        for (std::size_t i = 0; i < 4; ++i) {
                                            if (!value[i].is_boolean()) return std::nullopt;
                                            flags[i] = value[i].get<bool>();
                                        }
                                        return flags;
                                    });
}

std::optional<EqBypassGroups> parse_eq_bypass_groups(std::string_view text) {
    return parse_groups<EqBypassGroups>(
        text, [](const Json& value) -> std::optional<std::vector<std::uint8_t>> {
            // Unlike mute flags, the list may have any length, including none.
            if (!value.is_array()) return std::nullopt;
            std::vector<std::uint8_t> bands;
            for (const auto& element : value) {
                const auto band = band_number(element);
                if (!band) return std::nullopt;
                bands.push_back(*band);
            }
            return bands;
        });
}

template <class Kind>
CommandResult ActiveSession::read_group() {
    // The map is copied inside the lock and turned into JSON after it, which keeps the locked
    // section short.
    auto copy = lock([](SessionState& state) -> Outcome<typename Kind::Map> {
        return loaded<Kind>((state.*Kind::kSlot).map);
    });
    if (!copy) return command_error(std::move(copy.error()));
    return result_value(*copy);
}

template <class Kind>
CommandResult ActiveSession::change_group(const std::string& key,
                                          std::optional<typename Kind::Value> value,
                                          EventSink& events) {
    // The map and its number are taken in the same locked section, so a higher number always means
    // a later state of the whole map.
    struct Change {
        typename Kind::Map map;
        std::uint64_t number;
    };
    auto changed = lock([&](SessionState& state) -> Outcome<Change> {
        RememberedMap<typename Kind::Map>& slot = state.*Kind::kSlot;
        auto& map = loaded<Kind>(slot.map);
        // No value means the key is removed. Removing an absent key still counts as a change and
        // is numbered, saved and emitted like the others.
        if (value) {
            map.insert_or_assign(key, std::move(*value));
        } else {
            map.erase(key);
        }
        return Change{map, ++slot.changes};
    });
    if (!changed) return command_error(std::move(changed.error()));

    // Written and emitted after the lock is released, in the order of the changes: a
    // change overtaken by a newer one that is already out is dropped.
    const std::string payload = event_text(changed->map);
    std::lock_guard publishing(published_.mutex);
    // Each kind has its own counter, but both share the mutex, so a mute change waits while an EQ
    // change is being written.
    std::uint64_t& published = published_.*Kind::kPublished;
    // If change 6 is published before change 5, then 5 finds 6 here and stops. Nothing is lost,
    // because the map of 6 was copied later and already includes the edit of 5.
    if (changed->number <= published) return nullptr;
    published = changed->number;
    save_group_file<Kind>(changed->map);
    try {
        // Emitted with the publishing mutex still held, so events of one kind leave in the order
        // of their numbers.
        events.emit(Kind::kEvent, payload);
    } catch (const std::exception&) {
        // A listener's failure does not undo the change.
    }
    return nullptr;
}

CommandResult ActiveSession::mute_groups() { return read_group<MuteKind>(); }

CommandResult ActiveSession::set_mute_saved(const SetMuteSaved& args, EventSink& events) {
    // Refusing before change_group means that a bad key neither loads the file nor uses up a
    // change number.
    if (auto refused = mute_saved_refusal(args)) return command_error(std::move(*refused));
    return change_group<MuteKind>(args.key, args.saved, events);
}

CommandResult ActiveSession::eq_bypass_groups() { return read_group<EqBypassKind>(); }

CommandResult ActiveSession::set_eq_bypass_saved(const SetEqBypassSaved& args, EventSink& events) {
    // Key and bands are both checked here, as change_group stores what it is given without looking
    // at it.
    if (auto refused = eq_bypass_saved_refusal(args)) return command_error(std::move(*refused));
    return change_group<EqBypassKind>(args.key, args.bands, events);
}

}  // namespace qor
