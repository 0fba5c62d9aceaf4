// The remembered mute and EQ-bypass groups: two small maps that the page keeps in the
// program so that the window and every tablet share them, each kept in a JSON file in
// the application-data folder ("mute-groups.json", "eq-bypass.json").
//
// A map is read from its file on its first use (a missing or unreadable file gives the
// empty map, silently) and never again during the run. Every change rewrites the whole
// file (through a temporary file) and emits the whole map as "amp:mutes" or
// "amp:eqbypass"; write failures are not reported. Changes from several threads reach
// the file and the listeners in the order they were made: when two race, the older one
// is not written or emitted after the newer, so the file and the last event always show
// the newest map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "commands/command_result.hpp"
#include "platform/event_sink.hpp"
#include "platform/guarded.hpp"

namespace qor {

using MuteGroups = std::map<std::string, std::array<bool, 4>>;
using EqBypassGroups = std::map<std::string, std::vector<std::uint8_t>>;

// Held by the active session; safe to call from any thread. It takes only its own locks,
// so callers need not hold theirs. Its broken lock gives "Sitzung nicht verfügbar".
class RememberedGroups {
public:
    RememberedGroups() = default;
    RememberedGroups(const RememberedGroups&) = delete;
    RememberedGroups& operator=(const RememberedGroups&) = delete;

    // The map as a result value: keys in byte order, each to four booleans.
    CommandResult mute_groups();
    // Key 1..64 bytes ("Ungültiger Schlüssel"); `saved` null removes the key. Null.
    CommandResult set_mute_saved(const SetMuteSaved& args, EventSink& events);

    // Keys to lists of band numbers.
    CommandResult eq_bypass_groups();
    // Key as above; `bands` at most 8 numbers of 1..8 ("Ungültige Bänder"), duplicates
    // and the empty list allowed; null removes the key. Null.
    CommandResult set_eq_bypass_saved(const SetEqBypassSaved& args, EventSink& events);

private:
    template <class Map>
    struct Slot {
        std::optional<Map> map;      // not loaded until first used
        std::uint64_t changes = 0;   // number of the last change
    };
    struct Maps {
        Slot<MuteGroups> mute;
        Slot<EqBypassGroups> eq_bypass;
    };

    struct Published {
        std::uint64_t mute = 0;
        std::uint64_t eq_bypass = 0;
    };

    template <class Kind>
    CommandResult read(Slot<typename Kind::Map> Maps::*slot);
    template <class Kind>
    CommandResult change(Slot<typename Kind::Map> Maps::*slot, std::uint64_t Published::*published,
                         const std::string& key, std::optional<typename Kind::Value> value,
                         EventSink& events);

    Guarded<Maps> maps_;
    std::mutex publish_mutex_;  // orders file writes and events
    Published published_;
};

// The file text of a map: two-blank indentation, a line per member and per element,
// "{}" for the empty map, no line break at the end.
std::string mute_groups_file_text(const MuteGroups& groups);
std::string eq_bypass_file_text(const EqBypassGroups& groups);

// The map from a file's bytes: one JSON object followed by white space only, each value
// four booleans (mute) or a list of integers 0..255 (EQ bypass). Anything else: nothing.
std::optional<MuteGroups> parse_mute_groups(std::string_view text);
std::optional<EqBypassGroups> parse_eq_bypass_groups(std::string_view text);

// The argument checks, made before any lock: the key ("Ungültiger Schlüssel"), then the
// bands ("Ungültige Bänder"). Nothing when the arguments pass.
std::optional<std::string> mute_saved_refusal(const SetMuteSaved& args);
std::optional<std::string> eq_bypass_saved_refusal(const SetEqBypassSaved& args);

// The command bodies as the dispatcher calls them.
inline CommandResult mute_groups(RememberedGroups& groups) { return groups.mute_groups(); }
inline CommandResult set_mute_saved(RememberedGroups& groups, const SetMuteSaved& args,
                                    EventSink& events) {
    return groups.set_mute_saved(args, events);
}
inline CommandResult eq_bypass_groups(RememberedGroups& groups) { return groups.eq_bypass_groups(); }
inline CommandResult set_eq_bypass_saved(RememberedGroups& groups, const SetEqBypassSaved& args,
                                         EventSink& events) {
    return groups.set_eq_bypass_saved(args, events);
}

}  // namespace qor
