/*
 * Carries out the session commands on the SessionState that ActiveSession guards, turning a parse,
 * start or queueing failure into a command_error. Commands that touch the state directly do so
 * inside one lock callback, so no other lock holder sees a half-done change. discover works
 * through a SearchHost instead: discover_amps calls it back, and it takes the lock for short
 * steps. Names learned there land in amp_names, and the commands that answer rows pass them
 * through fill_amp_name.
 */
#include "commands/session_commands.hpp"

#include <fmt/format.h>

#include "network/discovery.hpp"
#include "network/udp_socket.hpp"

namespace qor {

namespace {

// The search's view of the command state.
class SearchHost final : public DiscoveryHost {
public:
    explicit SearchHost(ActiveSession& active) : active_(active) {}

    // True means the session took the search and the answer comes through `reply`; false sends
    // discover_amps to a socket of its own. The lock is held only for the handover.
    Outcome<bool> search_through_session(std::uint32_t local_ip, SearchReply reply) override {
        return active_.lock([&](SessionState& state) {
            return search_through(state.session, local_ip, std::move(reply));
        });
    }

    // The addresses arrive as text but amp_names is keyed by number, so each is parsed back; an
    // entry that does not parse is skipped. A name already stored for an address is replaced.
    Outcome<void> remember_names(const std::vector<FoundAmp>& found) override {
        return active_.lock([&](SessionState& state) -> Outcome<void> {
            for (const FoundAmp& amp : found) {
                if (auto ip = parse_ipv4(amp.ip))
                    state.amp_names.insert_or_assign(*ip, amp.info.name);
            }
            return {};
        });
    }

private:
    ActiveSession& active_;
};

nlohmann::json row_value(const SessionState& state, SessionRow row) {
    return session_row_to_value(fill_amp_name(state, std::move(row)));
}

}  // namespace

CommandResult connect(const AppHandle& app, ActiveSession& active, const Connect& args) {
    auto device = parse_ipv4(args.device_ip);
    if (!device) return command_error(std::move(device.error()));
    return active.lock([&](SessionState& state) -> CommandResult {
        auto local = parse_ipv4(args.local_ip);
        if (!local) return command_error(std::move(local.error()));
        auto session = start_session(app, state, *local);
        if (!session) return command_error(std::move(session.error()));
        if (auto sent = send_request(**session, SessionRequest::Connect{*device}); !sent) {
            return command_error(std::move(sent.error()));
        }
        // Reached only after the request was queued: a failure above returns without this
        // assignment.
        state.selected_device = *device;
        return nullptr;
    });
}

CommandResult discover(const AppHandle& app, ActiveSession& active, const LocalIp& args) {
    auto local = parse_ipv4(args.local_ip);
    if (!local) return command_error(std::move(local.error()));
    SearchHost host(active);
    auto found = discover_amps(host, *local, app.clock);
    if (!found) return command_error(std::move(found.error()));
    nlohmann::json list = nlohmann::json::array();
    for (const FoundAmp& amp : *found) list.push_back(found_amp_to_value(amp));
    return list;
}

// Written straight to text: at 64 amplifiers a tree of the rows costs many times more.
CommandResult sessions(ActiveSession& active) {
    return active.lock([](SessionState& state) -> CommandResult {
        std::vector<SessionRow> rows;
        if (state.session) rows = sorted_devices(*state.session);
        for (SessionRow& row : rows) row = fill_amp_name(state, std::move(row));
        return json_text_value(session_rows_text(rows));
    });
}

CommandResult disconnect(ActiveSession& active, const DeviceIp& args) {
    auto ip = parse_ipv4(args.device_ip);
    if (!ip) return command_error(std::move(ip.error()));
    return active.lock([&](SessionState& state) -> CommandResult {
        // Done before the session check, so the selection also goes when no session runs. An empty
        // selection never equals an address and stays empty.
        if (state.selected_device == *ip) state.selected_device.reset();
        if (!state.session) return nullptr;
        const auto devices = registered_devices(state.session->registry());
        // With A and B registered, dropping A finds B and only A is disconnected; with A alone, or
        // with nothing registered, any_of is false and the whole session stops.
        const bool others = std::ranges::any_of(devices, [&](std::uint32_t d) { return d != *ip; });
        if (!others) {
            stop_recorded_session(state);
            return nullptr;
        }
        if (auto sent = send_request(*state.session, SessionRequest::Disconnect{*ip}); !sent) {
            return command_error(std::move(sent.error()));
        }
        return nullptr;
    });
}

CommandResult session_info(ActiveSession& active) {
    return active.lock([](SessionState& state) -> CommandResult {
        if (!state.session || !state.selected_device) return nullptr;
        auto row = device_snapshot(*state.session, *state.selected_device);
        if (!row) return nullptr;
        return row_value(state, std::move(*row));
    });
}

CommandResult select_device(ActiveSession& active, const DeviceIp& args) {
    auto ip = parse_ipv4(args.device_ip);
    if (!ip) return command_error(std::move(ip.error()));
    return active.lock([&](SessionState& state) -> CommandResult {
        // Stays empty without a session or without a snapshot for the address; both give the same
        // error and leave the earlier selection in place.
        std::optional<SessionRow> row;
        if (state.session) row = device_snapshot(*state.session, *ip);
        if (!row)
            return command_error(fmt::format("Keine laufende Sitzung mit {}", ipv4_text(*ip)));
        state.selected_device = *ip;
        return row_value(state, std::move(*row));
    });
}

}  // namespace qor
