/*
 * Finds amplifiers either through the running session or over a socket of its own, and hands the
 * names found to the host. discover_amps offers the search to the session first; only when that
 * declines does search_with_own_socket bind kProgramPort, broadcast one request and collect
 * replies until kSearchWindow ends. Both ways give the same list type, so the steps after them are
 * shared.
 */
#include "network/discovery.hpp"

#include <utility>
#include <variant>

#include "amp/messages.hpp"
#include "network/amp_receiver.hpp"
#include "network/drop_log.hpp"

namespace qor {

Outcome<UdpSocket> bind_amp_socket(std::uint32_t local_ip) {
    auto socket = UdpSocket::bind(local_ip, kProgramPort);
    if (socket) socket->request_receive_buffer(kAmpReceiveBuffer);
    return socket;
}

amp::Result<amp::Bytes> search_request_datagram() {
    return amp::encode_datagram(amp::search_request());
}

// Messages other than a readable identify reply are passed over. The first reply of a sender wins:
// a second from the same address changes neither its entry nor the order.
void add_found_amp(std::vector<FoundAmp>& found, std::uint32_t sender,
                   const amp::AmpMessage& reply) {
    if (amp::reply_kind(reply) != amp::ReplyKind::Identify) return;
    auto info = amp::parse_identify_reply(reply.payload);
    if (!info) return;
    std::string ip = ipv4_text(sender);
    for (const FoundAmp& entry : found) {
        if (entry.ip == ip) return;
    }
    found.push_back(FoundAmp{.ip = std::move(ip), .info = std::move(*info)});
}

Outcome<std::vector<FoundAmp>> search_with_own_socket(std::uint32_t local_ip, Clock& clock) {
    auto socket = bind_amp_socket(local_ip);
    if (!socket) return std::unexpected(socket.error());
    if (auto on = socket->enable_broadcast(); !on) return std::unexpected(on.error());
    auto request = search_request_datagram();
    if (!request) return std::unexpected(amp::error_text(request.error()));
    if (auto sent = socket->send_to(kIpv4Broadcast, kAmpPort, *request); !sent) {
        return std::unexpected(sent.error());
    }

    std::vector<FoundAmp> found;
    AmpReceiver receiver(*socket, clock);
    const Clock::TimePoint deadline = clock.now() + kSearchWindow;
    // Replies already taken in a batch were acknowledged: they are listed even when the
    // window closes while they wait.
    while (clock.now() < deadline || receiver.waiting() > 0) {
        // Waits at most its default time, so the loop looks at the deadline again even when
        // nothing arrives; receipts without a whole message are passed over.
        auto receipt = receiver.receive();
        if (!receipt) return std::unexpected(receipt.error());
        if (const auto* reply = std::get_if<MessageReceived>(&*receipt)) {
            add_found_amp(found, reply->sender, reply->message);
        }
    }
    receiver.drops().flush(deadline + kDropWindow);
    return found;
}

Outcome<std::vector<FoundAmp>> discover_amps(DiscoveryHost& host, std::uint32_t local_ip,
                                             Clock& clock) {
    // `reply` moves to the host and `answer` stays here to wait on.
    auto [reply, answer] = make_reply_channel<std::vector<FoundAmp>>();
    auto through_session = host.search_through_session(local_ip, std::move(reply));
    if (!through_session) return std::unexpected(through_session.error());

    std::vector<FoundAmp> found;
    if (*through_session) {
        auto list = answer.receive_until(clock, clock.now() + kSessionSearchWait);
        if (!list) return std::unexpected(std::string("Suche ohne Ergebnis abgebrochen"));
        found = std::move(*list);
    } else {
        auto list = search_with_own_socket(local_ip, clock);
        if (!list) return std::unexpected(list.error());
        found = std::move(*list);
    }
    // An empty list goes through here too, and the list is returned only after the host has taken
    // it.
    if (auto remembered = host.remember_names(found); !remembered) {
        return std::unexpected(remembered.error());
    }
    return found;
}

}  // namespace qor
