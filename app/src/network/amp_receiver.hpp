// Receiving one message from the amplifiers: one datagram taken from the socket, its
// header read, a data datagram acknowledged to its sender at once, and its segment joined
// to what that sender sent before. The session worker and the search on an own socket
// both receive this way. Datagrams are taken from the socket in batches of what is already
// waiting, every data datagram of a batch is acknowledged as soon as the batch is taken,
// and receive() hands them out one at a time.
//
//   AmpReceiver receiver(socket, clock);               // every sender gets a fresh state
//   auto receipt = receiver.receive();                 // a Receipt, or the system's text
//   if (auto* m = std::get_if<MessageReceived>(&*receipt)) ...
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "amp/frame.hpp"
#include "amp/reassembly.hpp"
#include "network/drop_log.hpp"
#include "network/udp_socket.hpp"
#include "platform/clock.hpp"
#include "platform/texts.hpp"

namespace qor {

// The wait ended without a datagram (its time, a signal, the wake-up descriptor).
struct NothingReceived {};

// A datagram that gave no message: its header did not read, its acknowledgement could
// not be sent (a "Paket verworfen" line), or it added a segment to an unfinished message.
struct NoMessage {};

// An acknowledgement from `sender`, with its header (segment count and index name the
// datagram it answers, when the amplifier echoes them).
struct AckReceived {
    std::uint32_t sender = 0;
    amp::DatagramHeader header;
};

// A data datagram from `sender`, acknowledged, whose segment does not join.
struct SegmentRefused {
    std::uint32_t sender = 0;
    amp::ProtocolError error;
};

// A whole message from `sender`.
struct MessageReceived {
    std::uint32_t sender = 0;
    amp::AmpMessage message;
};

using Receipt =
    std::variant<NothingReceived, NoMessage, AckReceived, SegmentRefused, MessageReceived>;

class AmpReceiver {
public:
    // The reassembly state kept for a sender, or nullptr: that datagram gets a fresh state,
    // forgotten afterwards, so that only messages of one datagram complete.
    using ReassemblyOf = std::function<amp::Reassembly*(std::uint32_t sender)>;

    // Receives on `socket` and reads the time from `clock`; both must outlive the receiver.
    AmpReceiver(UdpSocket& socket, Clock& clock, ReassemblyOf reassembly_of = {});

    // The next datagram of the batch taken last; when it is used up, waits up to `wait`
    // (ended early when `wake` is readable, see UdpSocket::receive) for datagrams of at
    // most 1500 bytes. A data datagram is acknowledged to the address
    // and port it came from before its segment is joined; one whose acknowledgement cannot
    // be sent is logged in drops() and not joined. Error: the system's text of a receive
    // error that UdpSocket::receive does not count as nothing received.
    Outcome<Receipt> receive(std::chrono::nanoseconds wait = UdpSocket::kReceiveWait,
                             int wake = -1);

    // The "Paket verworfen" lines of this socket's refused datagrams.
    DropLog& drops() { return drops_; }

    // Datagrams taken from the socket and not yet handed out.
    std::size_t waiting() const { return count_ - next_; }

    static constexpr std::size_t kBatch = 64;

private:
    struct Taken {
        std::optional<amp::DatagramHeader> header;  // nothing: not readable
        bool acknowledged = false;                  // for a data datagram
    };

    Outcome<std::size_t> take_batch(std::chrono::nanoseconds wait, int wake);

    UdpSocket& socket_;
    Clock& clock_;
    ReassemblyOf reassembly_of_;
    DropLog drops_;
    std::vector<ReceivedDatagram> slots_;
    std::vector<Taken> taken_;
    std::vector<amp::Bytes> acks_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

}  // namespace qor
