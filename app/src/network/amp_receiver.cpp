/*
 * Works in two stages over slots_, taken_ and acks_, which share one index per datagram.
 * take_batch fills them and sends the acknowledgements; receive then walks next_ up to count_ and
 * calls take_batch again only when the two meet. So a batch is overwritten only after its last
 * datagram has been handed out.
 */
#include "network/amp_receiver.hpp"

#include <utility>

namespace qor {

AmpReceiver::AmpReceiver(UdpSocket& socket, Clock& clock, ReassemblyOf reassembly_of)
    : socket_(socket),
      clock_(clock),
      reassembly_of_(std::move(reassembly_of)),
      slots_(kBatch),
      taken_(kBatch),
      acks_(kBatch) {}

Outcome<std::size_t> AmpReceiver::take_batch(std::chrono::nanoseconds wait, int wake) {
    auto received = socket_.receive_batch(slots_, wait, wake);
    if (!received) return std::unexpected(std::move(received.error()));
    // Reached only on success; after an error next_ still equals count_, so the next receive()
    // asks the socket again.
    next_ = 0;
    count_ = *received;
    std::vector<Outgoing> answers;
    std::vector<std::size_t> answered;  // the slot of each answer
    for (std::size_t i = 0; i < count_; ++i) {
        const ReceivedDatagram& slot = slots_[i];
        const amp::ByteView datagram(slot.bytes.data(), slot.from.size);
        Taken& taken = taken_[i];
        // Clears what the previous batch left at this index, so a `continue` below cannot leave an
        // old header.
        taken = Taken{};
        auto header = amp::parse_datagram_header(datagram);
        if (!header) continue;
        taken.header = *header;
        if (header->ack_flag != 0) continue;
        auto ack = amp::build_ack(datagram);
        if (!ack) {
            taken.header.reset();
            continue;
        }
        acks_[i] = std::move(*ack);
        taken.acknowledged = true;
        answers.push_back({.ip = slot.from.ip, .port = slot.from.port, .datagram = acks_[i]});
        answered.push_back(i);
    }
    for (SendFailure& failure : socket_.send_batch(answers)) {
        // Failures count within `answers`, which skips slots without an answer. With an
        // acknowledgement in slot 0 and data in slots 1 and 2, answered is {1, 2}, and failure 1
        // means slot 2.
        const std::size_t i = answered[failure.index];
        taken_[i].acknowledged = false;
        // A sender that cannot be answered (port 0, a refused address) loses this
        // datagram; the socket itself is judged by its next receive.
        drops_.dropped(slots_[i].from.ip, failure.text, failure.text, clock_.now());
    }
    return count_;
}

Outcome<Receipt> AmpReceiver::receive(std::chrono::nanoseconds wait, int wake) {
    if (next_ == count_) {
        auto taken = take_batch(wait, wake);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken == 0) return NothingReceived{};
    }
    const std::size_t i = next_++;
    const Received from = slots_[i].from;
    const Taken& taken = taken_[i];
    if (!taken.header) return NoMessage{};
    if (taken.header->ack_flag != 0) return AckReceived{from.ip, *taken.header};
    if (!taken.acknowledged) return NoMessage{};

    const amp::ByteView datagram(slots_[i].bytes.data(), from.size);
    amp::Reassembly fresh;
    // Without a kept state the segment joins `fresh`, which ends with this call.
    amp::Reassembly* kept = reassembly_of_ ? reassembly_of_(from.ip) : nullptr;
    auto outcome = amp::reassemble_segment(kept ? *kept : fresh, *taken.header,
                                           datagram.subspan(amp::kHeaderSize));
    if (!outcome) return SegmentRefused{from.ip, std::move(outcome.error())};
    auto* message = std::get_if<amp::AmpMessage>(&*outcome);
    if (!message) return NoMessage{};
    return MessageReceived{from.ip, std::move(*message)};
}

}  // namespace qor
