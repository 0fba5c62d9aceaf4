// A UDP socket on one local IPv4 address, and the dotted form of addresses.
//
// Addresses are 32-bit numbers in host order (192.168.1.20 is 0xC0A80114). The socket
// never sets SO_REUSEADDR or SO_REUSEPORT: binding a taken port must fail.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/texts.hpp"

namespace qor {

inline constexpr std::uint32_t kIpv4Broadcast = 0xFFFFFFFF;

// "192.168.1.20": four decimal numbers without leading zeros.
std::string ipv4_text(std::uint32_t ip);

// "Port {} auf {} ist nicht frei, läuft die Original-App? ({})": the text of a failed bind.
std::string bind_error_text(std::uint16_t port, std::uint32_t local_ip,
                            std::string_view system_text);

// Who sent a received datagram and how many bytes of it landed in the buffer.
struct Received {
    std::size_t size = 0;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

// Room for one datagram of a batch and who sent it.
struct ReceivedDatagram {
    static constexpr std::size_t kBytes = 1500;
    std::array<std::uint8_t, kBytes> bytes{};
    Received from{};
};

// One datagram of a batch to send.
struct Outgoing {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::span<const std::uint8_t> datagram{};
};

// A datagram of a batch that could not be sent: its place in the batch and the system's text.
struct SendFailure {
    std::size_t index = 0;
    std::string text;
};

class UdpSocket {
public:
    static constexpr std::chrono::milliseconds kReceiveWait{5};

    // Binds local_ip:port (port 0: any free port). A failed bind gives bind_error_text
    // with the system's text; a failed socket() the system's text alone.
    static Outcome<UdpSocket> bind(std::uint32_t local_ip, std::uint16_t port);

    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    ~UdpSocket();

    Outcome<void> enable_broadcast();

    // Asks for a receive buffer of `bytes` (beyond the system's limit when the process may)
    // and answers what the system granted, as it counts it; a refusal keeps the old size.
    std::size_t request_receive_buffer(std::size_t bytes);
    std::size_t receive_buffer() const;

    // Sends one datagram; the error is the system's text.
    Outcome<void> send_to(std::uint32_t ip, std::uint16_t port,
                          std::span<const std::uint8_t> datagram);

    // Waits up to `wait` (poll) for one datagram and copies it into the buffer (a longer
    // one is cut to the buffer). Nothing arrived, a signal, or a receive error of the
    // kinds connection refused/reset, would block or timed out answer std::nullopt; any
    // other error answers the system's text. The wait also ends, answering std::nullopt,
    // as soon as the descriptor `wake` (-1: none) is readable.
    Outcome<std::optional<Received>> receive(std::span<std::uint8_t> buffer,
                                             std::chrono::nanoseconds wait = kReceiveWait,
                                             int wake = -1);

    // Waits like receive(), then takes every datagram already waiting, up to slots.size(),
    // with one system call (a longer one is cut to its slot). 0 where receive() answers
    // std::nullopt; the errors are those of receive().
    Outcome<std::size_t> receive_batch(std::span<ReceivedDatagram> slots,
                                       std::chrono::nanoseconds wait = kReceiveWait, int wake = -1);

    // Sends the datagrams in order with as few system calls as the system allows; answers
    // the ones that failed (a failure does not hold up the ones after it).
    std::vector<SendFailure> send_batch(std::span<const Outgoing> datagrams);

private:
    explicit UdpSocket(int fd) : fd_(fd) {}

    // Whether the socket became readable within `wait` (false also for the wake-up).
    Outcome<bool> wait_readable(std::chrono::nanoseconds wait, int wake);

    int fd_ = -1;
};

}  // namespace qor
