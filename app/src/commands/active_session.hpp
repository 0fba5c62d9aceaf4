// The command state shared by every caller of dispatch_command: the running session, the
// amplifier names learnt, the prepared clones, the remembered groups and the selected
// amplifier, behind one lock. Also the executor's side of a session: start, stop,
// requests, reading the registry, and the IPv4 text rule.
//
//   auto rows = active.lock([&](SessionState& s) -> Outcome<Rows> {...});
//
// Lock order: ActiveSession, then a session's AmpRegistry. The worker takes only the
// registry, so stopping a session (which waits for the worker) under this lock is safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amp/bytes.hpp"
#include "commands/app_handle.hpp"
#include "commands/args.hpp"
#include "commands/command_result.hpp"
#include "commands/groups.hpp"
#include "platform/guarded.hpp"
#include "platform/texts.hpp"
#include "session/events.hpp"
#include "session/session.hpp"

namespace qor {

// A merged image waiting to be restored onto its target.
struct PreparedClone {
    amp::Bytes image;                             // 0x88000 bytes
    std::filesystem::path safety_backup;          // the target's backup from before
    std::array<std::uint8_t, 16> source_label{};  // device-type label of the source backup
};

// Everything behind the ActiveSession lock. Addresses are host-order numbers.
struct SessionState {
    std::optional<SessionHandle> session;  // at most one; a finished one stays until replaced
    std::unordered_map<std::uint32_t, std::string> amp_names;  // only added or replaced
    std::unordered_map<std::uint32_t, PreparedClone> prepared_clones;
    RememberedMap<MuteGroups> mute_groups;
    RememberedMap<EqBypassGroups> eq_bypass_groups;
    std::optional<std::uint32_t> selected_device;
};

template <class T>
inline constexpr bool kIsTextExpected = false;
template <class T>
inline constexpr bool kIsTextExpected<Outcome<T>> = true;

class ActiveSession {
public:
    ActiveSession() = default;
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    // Runs section(SessionState&) under the lock; the section answers
    // Outcome<T>. A broken lock (an exception left a section before)
    // answers "Sitzung nicht verfügbar" without running anything. An exception that leaves
    // this section breaks the lock for good and goes on to the caller: the command ends
    // abnormally.
    template <class F>
    auto lock(F&& section) {
        using R = std::invoke_result_t<F, SessionState&>;
        static_assert(kIsTextExpected<R>, "a locked section answers Outcome<T>");
        auto held = state_.with_or_throw(std::forward<F>(section));
        if (!held) return R(std::unexpected(std::string(kSessionUnavailable)));
        return R(std::move(*held));
    }

    // The remembered groups (groups.cpp). Each map is read from its file on first use
    // under the lock; a change is made and copied under it, then written and emitted
    // after it is released.
    // The map as a result value: keys in byte order, each to four booleans.
    CommandResult mute_groups();
    // Key 1..64 bytes ("Ungültiger Schlüssel", checked before the lock); `saved` null
    // removes the key. Null.
    CommandResult set_mute_saved(const SetMuteSaved& args, EventSink& events);
    // Keys to lists of band numbers.
    CommandResult eq_bypass_groups();
    // Key as above, then `bands` at most 8 numbers of 1..8 ("Ungültige Bänder"),
    // duplicates and the empty list allowed; null removes the key. Null.
    CommandResult set_eq_bypass_saved(const SetEqBypassSaved& args, EventSink& events);

private:
    template <class Kind>
    CommandResult read_group();
    template <class Kind>
    CommandResult change_group(const std::string& key, std::optional<typename Kind::Value> value,
                               EventSink& events);

    Guarded<SessionState> state_;
    GroupsPublished published_;
};

// ---- Addresses ------------------------------------------------------------------------

// Exactly a dotted quad: four parts of 1 to 3 digits, each 0..255, no leading zero in a
// part of two or three digits, nothing else. Else "Ungültige IP-Adresse: {}" with the text
// as received.
Outcome<std::uint32_t> parse_ipv4(std::string_view text);

// The address a command acts on: the target text parsed, else the selected amplifier;
// nothing when there is neither. Error: the parse text.
Outcome<std::optional<std::uint32_t>> target_address(const SessionState& state,
                                                     const std::optional<std::string>& target);

// The address a setting command writes to: target_address, then a session must exist and
// serve that address (registered, with or without its first state). Errors: the parse
// text, "Nicht verbunden".
Outcome<std::uint32_t> connected_device(const SessionState& state,
                                        const std::optional<std::string>& target);

// ---- The session ----------------------------------------------------------------------

// Keeps the recorded session when it is bound to `local` and still runs. Otherwise stops
// and drops it (clearing the selection) and starts a new one on `local`; when that fails
// the slot stays empty and the start's text is the error.
Outcome<SessionHandle*> start_session(const AppHandle& app, SessionState& state,
                                      std::uint32_t local);

// Stops the worker (each of its amplifiers reported "disconnected") and waits for it.
void stop_session(SessionHandle&& session);

// Takes the recorded session out of the slot, stops it and clears the selection.
void stop_recorded_session(SessionState& state);

// "Sitzung ist beendet" when the worker is gone (the request is dropped).
Outcome<void> send_request(const SessionHandle& session, SessionRequest request);

// Every served address, also those without a state yet; empty when the lock is broken.
std::vector<std::uint32_t> registered_devices(const AmpRegistry& registry);

// The row of a served amplifier that has delivered its state; nothing when the worker has
// finished, the registry lock is broken, or there is no state. `amp_name` is left empty.
std::optional<SessionRow> device_snapshot(const SessionHandle& session, std::uint32_t ip);

// A copy of the amplifier's last raw Dump, if any.
std::optional<amp::Bytes> stored_dump(const AmpRegistry& registry, std::uint32_t ip);

// The rows of every amplifier with a state, by address, numerically.
std::vector<SessionRow> sorted_devices(const SessionHandle& session);

// The row with `amp_name` set from the remembered names (or cleared).
SessionRow fill_amp_name(const SessionState& state, SessionRow row);

}  // namespace qor
