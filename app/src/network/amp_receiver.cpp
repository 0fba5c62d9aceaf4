#include "network/amp_receiver.hpp"

#include <utility>

namespace qor {

AmpReceiver::AmpReceiver(UdpSocket& socket, Clock& clock, ReassemblyOf reassembly_of)
    : socket_(socket), clock_(clock), reassembly_of_(std::move(reassembly_of)) {}

std::expected<Receipt, std::string> AmpReceiver::receive(std::chrono::nanoseconds wait, int wake) {
    auto received = socket_.receive(buffer_, wait, wake);
    if (!received) return std::unexpected(std::move(received.error()));
    if (!*received) return NothingReceived{};
    const Received from = **received;
    const amp::ByteView datagram(buffer_.data(), from.size);
    auto header = amp::parse_datagram_header(datagram);
    if (!header) return NoMessage{};
    if (header->ack_flag != 0) return AckReceived{from.ip};

    auto ack = amp::build_ack(datagram);
    if (!ack) return NoMessage{};
    if (auto sent = socket_.send_to(from.ip, from.port, *ack); !sent) {
        // A sender that cannot be answered (port 0, a refused address) loses this
        // datagram; the socket itself is judged by its next receive.
        drops_.dropped(from.ip, sent.error(), sent.error(), clock_.now());
        return NoMessage{};
    }

    amp::Reassembly fresh;
    amp::Reassembly* kept = reassembly_of_ ? reassembly_of_(from.ip) : nullptr;
    auto outcome =
        amp::reassemble_segment(kept ? *kept : fresh, *header, datagram.subspan(amp::kHeaderSize));
    if (!outcome) return SegmentRefused{from.ip, std::move(outcome.error())};
    auto* message = std::get_if<amp::AmpMessage>(&*outcome);
    if (!message) return NoMessage{};
    return MessageReceived{from.ip, std::move(*message)};
}

}  // namespace qor
