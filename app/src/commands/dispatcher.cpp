// The command table: every name with its handler, grouped by name length.
#include "commands/dispatcher.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "amp/bytes.hpp"
#include "commands/args.hpp"
#include "commands/clone_commands.hpp"
#include "commands/groups.hpp"
#include "commands/library_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/writes.hpp"
#include "network/interfaces.hpp"
#include "session/events.hpp"

namespace qor {

namespace {

// What one handler call may use. The members are references, target among them to a local of
// dispatch_command, so nothing built on a Call may outlive the handler.
struct Call {
    const AppHandle& app;
    ActiveSession& active;
    const TargetText& target;
    const nlohmann::json& args;
};

using Handler = CommandResult (*)(const Call&);

// The handler is a plain function pointer, which keeps the table constexpr. Lambdas fit in it only
// as long as they capture nothing.
struct Command {
    std::string_view name;
    Handler handler;
};

// Reads the arguments into a Record and runs the body only when that succeeds. The body gets a
// reference to a local record, so it must not keep it after returning.
template <class Record, class Body>
CommandResult read_then(const Call& call, Body&& body) {
    auto record = args_from_value<Record>(call.args);
    if (!record) return command_error(fmt::format(kBadArguments, record.error()));
    return body(*record);
}

// ---- Handler shapes ------------------------------------------------------------------

template <class Record, CommandResult (*Write)(ActiveSession&, const TargetText&, const Record&)>
CommandResult setting(const Call& call) {
    // Write is a template argument and not a captured value, so each table entry becomes a
    // function of its own that converts to Handler.
    return read_then<Record>(
        call, [&](const Record& args) { return Write(call.active, call.target, args); });
}

// Commands that name their amplifier in their own record.
template <class Record, CommandResult (*Body)(const AppHandle&, ActiveSession&, const Record&)>
CommandResult with_app(const Call& call) {
    return read_then<Record>(call,
                             [&](const Record& args) { return Body(call.app, call.active, args); });
}

// For bodies that need the session but neither the event sink nor the target. The record is still
// read first, so bad arguments never reach the body.
template <class Record, CommandResult (*Body)(ActiveSession&, const Record&)>
CommandResult with_state(const Call& call) {
    return read_then<Record>(call, [&](const Record& args) { return Body(call.active, args); });
}

// File sees the record alone. Neither the session nor the target is passed on, so such a command
// gives the same answer whichever amplifier is addressed.
template <class Record, CommandResult (*File)(const Record&)>
CommandResult file_only(const Call& call) {
    return read_then<Record>(call, File);
}

// The Call is ignored and no record is read, so unexpected arguments do not refuse a listing.
template <CommandResult (*Listing)()>
CommandResult listing(const Call&) {
    return Listing();
}

// Calls the member function on the shared session. As with a listing, the arguments are not looked
// at.
template <CommandResult (ActiveSession::*Read)()>
CommandResult group_read(const Call& call) {
    return (call.active.*Read)();
}

// Like group_read, but with a record and the event sink, which the session needs to announce the
// change.
template <class Record, CommandResult (ActiveSession::*Change)(const Record&, EventSink&)>
CommandResult group_change(const Call& call) {
    return read_then<Record>(
        call, [&](const Record& args) { return (call.active.*Change)(args, call.app.events); });
}

// ---- Bodies that need the addressed amplifier's state ----------------------------------

DumpLookup dump_lookup(const Call& call) {
    // The lookup captures the Call by reference and takes the lock only when it is invoked, so it
    // must be used before the handler returns. Its result has three cases: an error when the
    // target cannot be resolved, nothing when there is no session or no address, else what
    // stored_dump finds.
    return [&call]() {
        return call.active.lock([&](SessionState& state) -> Outcome<std::optional<amp::Bytes>> {
            auto ip = target_address(state, call.target);
            if (!ip) return std::unexpected(std::move(ip.error()));
            // The address is an optional inside an Outcome: !ip means failure, !*ip means success
            // without an address, and **ip is the address itself.
            if (!state.session || !*ip) return std::nullopt;
            return stored_dump(state.session->registry(), **ip);
        });
    };
}

CommandResult run_save_output_preset(const Call& call) {
    return read_then<SavePreset>(call, [&](const SavePreset& args) {
        // The arguments are read before the lock is taken. Resolving the target, copying the row
        // and saving the preset then happen within one locked section, so all three see the same
        // session state.
        return call.active.lock([&](SessionState& state) -> CommandResult {
            auto ip = target_address(state, call.target);
            if (!ip) return command_error(std::move(ip.error()));
            std::optional<SessionRow> row;
            if (state.session && *ip) row = device_snapshot(*state.session, **ip);
            // The pointer refers to the local row and is null when there is no session or no
            // addressed amplifier; save_output_preset must cope with both.
            return save_output_preset(args, row ? &row->state : nullptr);
        });
    });
}

CommandResult run_read_system_preset(const Call& call) {
    // The lookup is handed over uncalled, so no lock is held here, and it is read_system_preset
    // that decides whether and when to take it.
    return read_then<NameArg>(
        call, [&](const NameArg& args) { return read_system_preset(args, dump_lookup(call)); });
}

CommandResult run_save_system_preset(const Call& call) {
    return read_then<SaveSystem>(
        call, [&](const SaveSystem& args) { return save_system_preset(args, dump_lookup(call)); });
}

CommandResult run_list_interfaces(const Call& call) {
    auto rows = list_interfaces(call.app.adapters);
    if (!rows) return command_error(std::move(rows.error()));
    // Created as an array explicitly, so that no rows gives [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const InterfaceInfo& row : *rows) list.push_back(interface_info_to_value(row));
    return list;
}

// ---- The table ---------------------------------------------------------------------------

constexpr Command kCommands[] = {
    // 7
    {"connect", with_app<Connect, connect>},
    // 8
    {"discover", with_app<LocalIp, discover>},
    {"sessions", [](const Call& c) { return sessions(c.active); }},
    // 9
    {"set_route", setting<Route, set_route>},
    {"save_slot", setting<SaveSlot, save_slot>},
    // 10
    {"disconnect", with_state<DeviceIp, disconnect>},
    {"backup_amp", with_app<BackupArgs, backup_amp>},
    // 11
    {"mute_groups", group_read<&ActiveSession::mute_groups>},
    {"recall_slot", setting<SlotArg, recall_slot>},
    // 12
    {"session_info", [](const Call& c) { return session_info(c.active); }},
    {"set_amp_gain", setting<ChannelDb, set_amp_gain>},
    {"set_input_eq", setting<InputEq, set_input_eq>},
    {"load_eq_file", file_only<NameArg, load_eq_file>},
    {"save_eq_file", file_only<EqFile, save_eq_file>},
    {"list_backups", listing<list_backups>},
    // 13
    {"select_device", with_state<DeviceIp, select_device>},
    {"load_fir_file", file_only<NameArg, load_fir_file>},
    {"save_fir_file", file_only<FirFile, save_fir_file>},
    {"list_eq_files", listing<list_eq_files>},
    {"set_output_eq", setting<OutputEq, set_output_eq>},
    {"prepare_clone", with_app<CloneArgs, prepare_clone>},
    {"restore_clone", with_app<DeviceIp, restore_clone>},
    {"discard_clone", with_state<DeviceIp, discard_clone>},
    // 14
    {"set_mute_saved", group_change<SetMuteSaved, &ActiveSession::set_mute_saved>},
    {"set_input_mute", setting<ChannelFlag, set_input_mute>},
    {"set_input_trim", setting<Trim, set_input_trim>},
    {"set_fir_bypass", setting<ChannelFlag, set_fir_bypass>},
    {"set_output_fir",
     [](const Call& c) {
         // Written out because this body needs both the app and the target, a pair that none of
         // the handler shapes passes on.
         return read_then<FirArg>(
             c, [&](const FirArg& a) { return set_output_fir(c.app, c.active, c.target, a); });
     }},
    {"list_fir_files", listing<list_fir_files>},
    {"parse_fir_text", file_only<TextArg, parse_fir_text>},
    // 15
    {"list_interfaces", run_list_interfaces},
    {"set_output_mute", setting<ChannelFlag, set_output_mute>},
    {"set_device_name", setting<NameArg, set_device_name>},
    {"set_output_gain", setting<ChannelDb, set_output_gain>},
    {"set_output_gate", setting<Gate, set_output_gate>},
    {"set_input_delay", setting<InputMs, set_input_delay>},
    {"read_output_fir", setting<ChannelArg, read_output_fir>},
    // 16
    {"eq_bypass_groups", group_read<&ActiveSession::eq_bypass_groups>},
    {"set_output_phase", setting<ChannelFlag, set_output_phase>},
    {"set_speaker_name", setting<ChannelName, set_speaker_name>},
    {"set_output_delay", setting<ChannelMs, set_output_delay>},
    {"reset_output_fir", setting<ChannelArg, reset_output_fir>},
    // 18
    {"set_channel_volume", setting<ChannelDb, set_channel_volume>},
    {"set_output_limiter", setting<LimiterArg, set_output_limiter>},
    {"read_output_preset", file_only<NameArg, read_output_preset>},
    {"save_output_preset", run_save_output_preset},
    {"read_system_preset", run_read_system_preset},
    {"save_system_preset", run_save_system_preset},
    {"request_slot_names", [](const Call& c) { return request_slot_names(c.active, c.target); }},
    // 19
    {"set_eq_bypass_saved", group_change<SetEqBypassSaved, &ActiveSession::set_eq_bypass_saved>},
    {"list_output_presets", listing<list_output_presets>},
    {"list_system_presets", listing<list_system_presets>},
};

constexpr std::size_t kCommandCount = std::size(kCommands);
// Adding or removing a command stops the build until this number is changed too.
static_assert(kCommandCount == 52);

// Bounds the index into kGroups, which has one entry per length from 0 to 19. A longer command
// name needs a larger value here.
constexpr std::size_t kLongestName = 19;

// A half-open range of table indices. The default 0 to 0 is empty, so a length without commands,
// such as 17, matches nothing.
struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Where each name length's group lies in the table.
constexpr std::array<Group, kLongestName + 1> kGroups = [] {
    std::array<Group, kLongestName + 1> groups{};
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        Group& group = groups[kCommands[i].name.size()];
        // An end of 0 means the length has not been seen yet, because a visited group ends at 1 or
        // more. For length 8, "discover" at index 1 sets begin 1 and end 2, then "sessions" at
        // index 2 only moves end to 3.
        if (group.end == 0) group.begin = i;
        group.end = i + 1;
    }
    return groups;
}();

// Proves at compile time that lengths never fall along the table, so each group holds names of one
// length only. The loop starts at 1; the first name is covered because it may not be longer than
// the second.
constexpr bool grouped_by_length() {
    for (std::size_t i = 1; i < kCommandCount; ++i) {
        if (kCommands[i - 1].name.size() > kCommands[i].name.size()) return false;
        if (kCommands[i].name.size() > kLongestName) return false;
    }
    return true;
}
static_assert(grouped_by_length());

const Command* find_command(std::string_view name) {
    // The name comes from the caller and may have any length, so this check must come before it is
    // used as an index.
    if (name.size() > kLongestName) return nullptr;
    const Group group = kGroups[name.size()];
    // Only names of equal length are compared: a name of nine bytes is checked against "set_route"
    // and "save_slot" alone.
    for (std::size_t i = group.begin; i < group.end; ++i) {
        if (kCommands[i].name == name) return &kCommands[i];
    }
    return nullptr;
}

}  // namespace

CommandResult dispatch_command(const AppHandle& app, ActiveSession& active, std::string_view name,
                               const nlohmann::json& args) {
    // The name is looked up before the arguments are touched, so an unknown name is reported
    // whatever they contain.
    const Command* command = find_command(name);
    if (!command) return command_error(fmt::format(kUnknownCommand, name));
    const TargetText target = read_target(args);
    // The temporary Call lives until the handler has returned, which is long enough for the
    // references that the handler shapes capture.
    return command->handler(Call{app, active, target, args});
}

}  // namespace qor
