// The remembered mute and EQ-bypass groups: two small maps that the page keeps in the
// program so that the window and every tablet share them, each kept in a JSON file in
// the application-data folder ("mute-groups.json", "eq-bypass.json").
//
// A map is read from its file on its first use (a missing or unreadable file gives the
// empty map, silently) and never again during the run. Every change rewrites the whole
// file (through a temporary file) and emits the whole map as "amp:mutes" or
// "amp:eqbypass"; write failures are not reported. The maps live in the ActiveSession
// record; the commands (ActiveSession's group members) change them under its lock and
// write and emit the copy after releasing it, so a slow disk or listener holds no other
// command. Changes from several threads reach the file and the listeners in the order
// they were made: when two race, the older one is not written or emitted after the
// newer, so the file and the last event always show the newest map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"

namespace qor {

using MuteGroups = std::map<std::string, std::array<bool, 4>>;
using EqBypassGroups = std::map<std::string, std::vector<std::uint8_t>>;

// One remembered map in the ActiveSession record, and the number of its last change.
template <class Map>
struct RememberedMap {
    std::optional<Map> map;     // not loaded until first used
    std::uint64_t changes = 0;  // counts the changes, so their copies go out in order
};

// The number of the newest change of each map that went to its file and its listeners.
// Kept beside the ActiveSession lock, never under it: the writes and events run outside
// that lock, one at a time, and a copy older than one already out is dropped.
struct GroupsPublished {
    std::mutex mutex;
    std::uint64_t mute = 0;
    std::uint64_t eq_bypass = 0;
};

// The map from a file's bytes: one JSON object followed by white space only, each value
// four booleans (mute) or a list of integers 0..255 (EQ bypass). Anything else: nothing.
std::optional<MuteGroups> parse_mute_groups(std::string_view text);
std::optional<EqBypassGroups> parse_eq_bypass_groups(std::string_view text);

}  // namespace qor
