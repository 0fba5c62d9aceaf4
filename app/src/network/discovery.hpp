// The search for amplifiers on one local address: a broadcast of the search request and
// half a second of identification replies, either through the session that holds the
// program's port there or on a socket of its own.
//
//   class Host : public qor::DiscoveryHost { ... };   // the command state, see below
//   auto found = qor::discover_amps(host, local_ip);   // list of FoundAmp, or an error text
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "amp/bytes.hpp"
#include "amp/device_json.hpp"
#include "amp/frame.hpp"
#include "amp/json_fields.hpp"
#include "amp/parse.hpp"
#include "network/udp_socket.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/texts.hpp"

namespace qor {

inline constexpr std::uint16_t kProgramPort = 45454;  // ours, on the local address
inline constexpr std::uint16_t kAmpPort = 45455;      // every amplifier's

inline constexpr std::chrono::milliseconds kSearchWindow{500};
inline constexpr std::chrono::milliseconds kSessionSearchWait{1500};

// One amplifier that answered a search.
struct FoundAmp {
    std::string ip;  // the sender's address, dotted
    amp::DeviceInfo info;
    bool operator==(const FoundAmp&) const = default;
};

}  // namespace qor

template <>
inline constexpr auto amp::kJsonFields<qor::FoundAmp> = std::tuple{
    amp::json_field("ip", &qor::FoundAmp::ip),
    amp::json_field("info", &qor::FoundAmp::info),
};

namespace qor {

using SearchReply = ReplySender<std::vector<FoundAmp>>;

// Asked for on the program's socket: the replies of 64 amplifiers connected at once (a
// Dump of six datagrams each, with the acknowledgements and heartbeats around them) must
// wait there while the worker takes one datagram a turn. The system may grant less.
inline constexpr std::size_t kAmpReceiveBuffer = 4 * 1024 * 1024;

// A UDP socket on local_ip:45454 (receives wait 5 ms) with a receive buffer of
// kAmpReceiveBuffer or what the system grants. A taken port gives "Port {} auf {} ist
// nicht frei, läuft die Original-App? ({})"; other failures the system's text.
Outcome<UdpSocket> bind_amp_socket(std::uint32_t local_ip);

// The search request (code 0x0200, everything else 0) as one datagram.
amp::Result<amp::Bytes> search_request_datagram();

// Adds the reply from `sender` to `found`, unless it is no identification reply, does
// not decode or that address is listed already (the first reply from an address counts).
void add_found_amp(std::vector<FoundAmp>& found, std::uint32_t sender,
                   const amp::AmpMessage& reply);

// Broadcasts the search from an own socket on local_ip:45454, gathers the replies for
// 0.5 s (read through the clock) and closes the socket. Every data datagram is
// acknowledged (AmpReceiver); one whose acknowledgement cannot be sent is skipped, and
// only messages of one datagram count. Errors: the bind texts, the system's text
// (broadcast, send, receive), the protocol text (encoding).
Outcome<std::vector<FoundAmp>> search_with_own_socket(std::uint32_t local_ip, Clock& clock);

// What the search needs of the command state (ActiveSession); the commands implement it.
class DiscoveryHost {
public:
    virtual ~DiscoveryHost() = default;

    // Under the state's lock: when the recorded session is bound to `local_ip` and its
    // worker still runs, hand it SessionRequest::Search{reply} and answer true (see
    // search_through in session/session.hpp); answer false when no such session runs.
    // Errors: "Sitzung nicht verfügbar" (broken lock), "Sitzung ist beendet" (closed channel).
    virtual Outcome<bool> search_through_session(std::uint32_t local_ip, SearchReply reply) = 0;

    // Under the state's lock: remember info.name for every entry whose ip parses,
    // replacing older names. Error: "Sitzung nicht verfügbar".
    virtual Outcome<void> remember_names(const std::vector<FoundAmp>& found) = 0;
};

// The discover command's search on an already parsed local address: through the running
// session there (an answer within 1.5 s, else "Suche ohne Ergebnis abgebrochen"), else
// with search_with_own_socket; then the names are remembered. The host's lock is never
// held while waiting.
Outcome<std::vector<FoundAmp>> discover_amps(DiscoveryHost& host, std::uint32_t local_ip,
                                             Clock& clock = steady_clock());

}  // namespace qor
