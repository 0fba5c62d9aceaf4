/*
 * Resolves the amplifier a command means, manages the one recorded session and builds the rows
 * shown for its devices. Address text goes through parse_ipv4 to target_address and then
 * connected_device, which also demands a session serving it. Rows come from device_snapshot
 * without a name, and fill_amp_name adds it from the state. The functions taking a SessionState do
 * not lock it themselves, so the caller must hold the ActiveSession lock.
 */
#include "commands/active_session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "network/udp_socket.hpp"

namespace qor {

namespace {

std::unexpected<std::string> bad_address(std::string_view text) {
    return std::unexpected(fmt::format(kBadAddress, text));
}

}  // namespace

Outcome<std::uint32_t> parse_ipv4(std::string_view text) {
    if (text.size() > 15) return bad_address(text);
    std::uint32_t ip = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return bad_address(text);
            ++at;
        }
        const std::size_t begin = at;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less. A fourth digit then fails the
        // dot check or the final length check.
        while (at < text.size() && at - begin < 3 && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - begin;
        // "0" passes but "01" does not, so each address has exactly one accepted spelling.
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0'))
            return bad_address(text);
        ip = (ip << 8) | value;
    }
    if (at != text.size()) return bad_address(text);
    return ip;
}

Outcome<std::optional<std::uint32_t>> target_address(const SessionState& state,
                                                     const std::optional<std::string>& target) {
    // An empty optional is a success here, meaning no target and no selection. A target that fails
    // to parse is an error and never falls back to the selection.
    if (!target) return state.selected_device;
    auto ip = parse_ipv4(*target);
    if (!ip) return std::unexpected(std::move(ip.error()));
    return *ip;
}

Outcome<std::uint32_t> connected_device(const SessionState& state,
                                        const std::optional<std::string>& target) {
    auto ip = target_address(state, target);
    if (!ip) return std::unexpected(std::move(ip.error()));
    // The order matters: the session and the inner optional are tested before either is
    // dereferenced. All three failures give the same text.
    if (!state.session || !*ip || !state.session->registry().contains(**ip)) {
        return std::unexpected(std::string(kNotConnected));
    }
    return **ip;
}

// The returned pointer refers into state.session, so it is valid only until that slot is reset or
// replaced.
Outcome<SessionHandle*> start_session(const AppHandle& app, SessionState& state,
                                      std::uint32_t local) {
    if (state.session && state.session->local_ip() == local && !state.session->finished()) {
        return &*state.session;
    }
    // The old session is stopped before the new one starts, which also leaves the slot empty if
    // the start fails.
    if (state.session) stop_recorded_session(state);
    auto started = SessionHandle::start(app.events, local, app.clock);
    if (!started) return std::unexpected(std::move(started.error()));
    state.session.emplace(std::move(*started));
    return &*state.session;
}

void stop_session(SessionHandle&& session) {
    SessionHandle ending = std::move(session);
    ending.stop();
}

void stop_recorded_session(SessionState& state) {
    if (state.session) {
        SessionHandle ending = std::move(*state.session);
        // Moving from the contained handle leaves the optional engaged, so it needs this reset.
        // The slot is thus already empty while the old session is being stopped.
        state.session.reset();
        stop_session(std::move(ending));
    }
    // Runs without a session too, so the selection is cleared in either case.
    state.selected_device.reset();
}

Outcome<void> send_request(const SessionHandle& session, SessionRequest request) {
    if (!session.send(std::move(request))) return std::unexpected(std::string(kSessionEnded));
    return {};
}

std::vector<std::uint32_t> registered_devices(const AmpRegistry& registry) {
    return registry.devices();
}

std::optional<SessionRow> device_snapshot(const SessionHandle& session, std::uint32_t ip) {
    if (session.finished()) return std::nullopt;
    auto state = session.registry().state(ip);
    if (!state) return std::nullopt;
    return SessionRow{.local_ip = ipv4_text(session.local_ip()),
                      .device_ip = ipv4_text(ip),
                      .amp_name = std::nullopt,
                      .state = std::move(*state)};
}

std::optional<amp::Bytes> stored_dump(const AmpRegistry& registry, std::uint32_t ip) {
    return registry.dump(ip);
}

std::vector<SessionRow> sorted_devices(const SessionHandle& session) {
    std::vector<std::pair<std::uint32_t, SessionRow>> keyed;
    for (std::uint32_t ip : registered_devices(session.registry())) {
        if (auto row = device_snapshot(session, ip)) keyed.emplace_back(ip, std::move(*row));
    }
    // The row's text always parses here: it was made from the address.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::uint32_t, SessionRow>::first);
    std::vector<SessionRow> rows;
    rows.reserve(keyed.size());
    for (auto& entry : keyed) rows.push_back(std::move(entry.second));
    return rows;
}

SessionRow fill_amp_name(const SessionState& state, SessionRow row) {
    // Cleared first, so a row whose address has no remembered name does not keep an old one.
    row.amp_name.reset();
    if (auto ip = parse_ipv4(row.device_ip)) {
        if (auto found = state.amp_names.find(*ip); found != state.amp_names.end()) {
            row.amp_name = found->second;
        }
    }
    return row;
}

}  // namespace qor
