#include "network/discovery.hpp"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "amp/messages.hpp"
#include "amp/reassembly.hpp"
#include "network/drop_log.hpp"

namespace qor {

std::expected<UdpSocket, std::string> bind_amp_socket(std::uint32_t local_ip) {
    auto socket = UdpSocket::bind(local_ip, kProgramPort);
    if (socket) socket->request_receive_buffer(kAmpReceiveBuffer);
    return socket;
}

amp::Result<amp::Bytes> search_request_datagram() {
    amp::AmpMessage search;
    search.code = amp::code::kIdentify;
    return amp::encode_datagram(search);
}

void add_found_amp(std::vector<FoundAmp>& found, std::uint32_t sender, amp::ByteView payload) {
    auto info = amp::parse_identify_reply(payload);
    if (!info) return;
    std::string ip = ipv4_text(sender);
    for (const FoundAmp& entry : found) {
        if (entry.ip == ip) return;
    }
    found.push_back(FoundAmp{.ip = std::move(ip), .info = std::move(*info)});
}

std::expected<std::vector<FoundAmp>, std::string> search_with_own_socket(std::uint32_t local_ip,
                                                                        Clock& clock) {
    auto socket = bind_amp_socket(local_ip);
    if (!socket) return std::unexpected(socket.error());
    if (auto on = socket->enable_broadcast(); !on) return std::unexpected(on.error());
    auto request = search_request_datagram();
    if (!request) return std::unexpected(amp::error_text(request.error()));
    if (auto sent = socket->send_to(kIpv4Broadcast, kAmpPort, *request); !sent) {
        return std::unexpected(sent.error());
    }

    std::vector<FoundAmp> found;
    std::array<std::uint8_t, 1500> buffer{};
    DropLog drops;
    const Clock::TimePoint deadline = clock.now() + kSearchWindow;
    while (clock.now() < deadline) {
        auto received = socket->receive(buffer);
        if (!received) return std::unexpected(received.error());
        if (!*received) continue;
        const amp::ByteView datagram(buffer.data(), (*received)->size);
        auto header = amp::parse_datagram_header(datagram);
        if (!header || header->ack_flag != 0) continue;
        auto ack = amp::build_ack(datagram);
        if (!ack) continue;
        if (auto sent = socket->send_to((*received)->ip, (*received)->port, *ack); !sent) {
            // One sender we cannot answer (port 0, a refused address) spoils nothing else.
            drops.dropped((*received)->ip, sent.error(), sent.error(), clock.now());
            continue;
        }
        amp::Reassembly fresh;
        auto outcome = amp::reassemble_segment(fresh, *header, datagram.subspan(amp::kHeaderSize));
        if (!outcome) continue;
        const auto* message = std::get_if<amp::AmpMessage>(&*outcome);
        if (message && message->function() == 0x00) {
            add_found_amp(found, (*received)->ip, message->payload);
        }
    }
    drops.flush(deadline + kDropWindow);
    return found;
}

std::expected<std::vector<FoundAmp>, std::string> discover_amps(DiscoveryHost& host,
                                                               std::uint32_t local_ip,
                                                               Clock& clock) {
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
    if (auto remembered = host.remember_names(found); !remembered) {
        return std::unexpected(remembered.error());
    }
    return found;
}

}  // namespace qor
