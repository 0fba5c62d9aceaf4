/*
 * Wraps one UDP descriptor that closes with its UdpSocket, and converts addresses and ports
 * between host order outside and network order in the system calls. Both receive paths first wait
 * in wait_readable() and then read without blocking, so the wait given by the caller is the only
 * one. Batches go through recvmmsg and sendmmsg in groups of at most 64; a datagram that stops a
 * send batch is tried again through send_to(), which finds its own error text.
 */
#include "network/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "platform/system_error.hpp"

namespace qor {

namespace {

sockaddr_in socket_address(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ip);
    return address;
}

// Errors that mean "nothing this turn": a stray ICMP answer or no datagram after all.
bool nothing_received(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNREFUSED ||
           error == ECONNRESET || error == ETIMEDOUT;
}

}  // namespace

std::string ipv4_text(std::uint32_t ip) {
    // Takes the bytes from the top: 0xC0A80114 gives 0xC0 = 192, 0xA8 = 168, 0x01 = 1 and 0x14 =
    // 20.
    return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

std::string bind_error_text(std::uint16_t port, std::uint32_t local_ip,
                            std::string_view system_text) {
    return fmt::format("Port {} auf {} ist nicht frei, läuft die Original-App? ({})", port,
                       ipv4_text(local_ip), system_text);
}

Outcome<UdpSocket> UdpSocket::bind(std::uint32_t local_ip, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_system_error_text());
    // The descriptor gets its owner before bind() is tried, so the error return below closes it.
    // The error text is built before that close can change errno.
    UdpSocket socket(fd);
    const sockaddr_in address = socket_address(local_ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(bind_error_text(port, local_ip, last_system_error_text()));
    }
    return socket;
}

// The source is left with -1, which the destructor skips; otherwise both objects would close the
// same descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, since the assignment would lose it. The
        // self-check above keeps a socket from closing its own.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome<void> UdpSocket::enable_broadcast() {
    const int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::size_t UdpSocket::request_receive_buffer(std::size_t bytes) {
    // The option takes an int, and Linux doubles the value for its own bookkeeping, so half of
    // INT_MAX is the most that can be asked for. The size read back can therefore be larger than
    // the request.
    const int size = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX / 2));
    // Only a privileged process may go past net.core.rmem_max; others are capped there.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return receive_buffer();
}

std::size_t UdpSocket::receive_buffer() const {
    int size = 0;
    socklen_t length = sizeof size;
    // A failed query answers 0, so callers see no error text here.
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size < 0) return 0;
    return static_cast<std::size_t>(size);
}

Outcome<void> UdpSocket::send_to(std::uint32_t ip, std::uint16_t port,
                                 std::span<const std::uint8_t> datagram) {
    const sockaddr_in address = socket_address(ip, port);
    for (;;) {
        const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (sent >= 0) return {};
        // A signal before anything was sent is no failure, so the same datagram is tried again;
        // any other error ends the loop.
        if (errno != EINTR) return std::unexpected(last_system_error_text());
    }
}

Outcome<bool> UdpSocket::wait_readable(std::chrono::nanoseconds wait, int wake) {
    pollfd ready[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                       {.fd = wake, .events = POLLIN, .revents = 0}};
    // A deadline already past gives a negative wait, which ppoll would refuse as invalid; zero
    // makes it a plain look at what is there.
    wait = std::max(wait, std::chrono::nanoseconds::zero());
    // timespec wants whole seconds and a rest below one second: 1.5 s becomes 1 and 500000000 ns.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec limit{.tv_sec = static_cast<time_t>(whole.count()),
                         .tv_nsec = static_cast<long>((wait - whole).count())};
    // ppoll: a wait shorter than a millisecond is not rounded up to one.
    const int polled = ::ppoll(ready, wake >= 0 ? 2 : 1, &limit, nullptr);
    if (polled < 0) {
        if (errno == EINTR) return false;
        return std::unexpected(last_system_error_text());
    }
    // Any event counts, not just POLLIN, so that a pending socket error is fetched by the receive
    // call that follows. When the socket and `wake` are ready together, the datagram wins; `wake`
    // alone gives false. The wake descriptor is not read here, so it stays readable until its
    // owner drains it.
    return polled > 0 && ready[0].revents != 0;
}

Outcome<std::optional<Received>> UdpSocket::receive(std::span<std::uint8_t> buffer,
                                                    std::chrono::nanoseconds wait, int wake) {
    auto readable = wait_readable(wait, wake);
    if (!readable) return std::unexpected(std::move(readable.error()));
    if (!*readable) return std::nullopt;
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    // Readable is no promise: Linux may still discard the datagram, for instance for a bad
    // checksum. MSG_DONTWAIT turns that into EAGAIN instead of a block beyond `wait`.
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) {
        if (nothing_received(errno)) return std::nullopt;
        return std::unexpected(last_system_error_text());
    }
    return Received{.size = static_cast<std::size_t>(n),
                    .ip = ntohl(sender.sin_addr.s_addr),
                    .port = ntohs(sender.sin_port)};
}

namespace {
constexpr std::size_t kBatchMost = 64;  // messages per recvmmsg / sendmmsg call
}  // namespace

Outcome<std::size_t> UdpSocket::receive_batch(std::span<ReceivedDatagram> slots,
                                              std::chrono::nanoseconds wait, int wake) {
    auto readable = wait_readable(wait, wake);
    if (!readable) return std::unexpected(std::move(readable.error()));
    if (!*readable || slots.empty()) return 0;
    // The arrays below hold 64 entries, so one call fills no more than that: with 100 slots and
    // 100 datagrams waiting, 64 are taken and 36 stay for the next call.
    const std::size_t most = std::min(slots.size(), kBatchMost);
    std::array<mmsghdr, kBatchMost> headers{};
    std::array<iovec, kBatchMost> vectors{};
    std::array<sockaddr_in, kBatchMost> senders{};
    // Each header points at its own slot, vector and sender, so the bytes land directly in the
    // caller's slots and only the sender data is copied afterwards.
    for (std::size_t i = 0; i < most; ++i) {
        vectors[i] = {.iov_base = slots[i].bytes.data(), .iov_len = slots[i].bytes.size()};
        headers[i].msg_hdr.msg_name = &senders[i];
        headers[i].msg_hdr.msg_namelen = sizeof senders[i];
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int n =
        ::recvmmsg(fd_, headers.data(), static_cast<unsigned>(most), MSG_DONTWAIT, nullptr);
    if (n < 0) {
        if (nothing_received(errno)) return 0;
        return std::unexpected(last_system_error_text());
    }
    // Only the first n slots are valid after the call; the `from` of the others keeps its earlier
    // content.
    for (int i = 0; i < n; ++i) {
        slots[i].from = Received{.size = headers[i].msg_len,
                                 .ip = ntohl(senders[i].sin_addr.s_addr),
                                 .port = ntohs(senders[i].sin_port)};
    }
    return static_cast<std::size_t>(n);
}

std::vector<SendFailure> UdpSocket::send_batch(std::span<const Outgoing> datagrams) {
    std::vector<SendFailure> failures;
    std::array<mmsghdr, kBatchMost> headers{};
    std::array<iovec, kBatchMost> vectors{};
    std::array<sockaddr_in, kBatchMost> addresses{};
    std::size_t done = 0;
    // `done` counts the datagrams settled, sent or failed, from the front of the whole batch. Each
    // round rebuilds the headers from there: 100 datagrams go as 64 and then 36 when all are
    // accepted.
    while (done < datagrams.size()) {
        const std::size_t count = std::min(datagrams.size() - done, kBatchMost);
        for (std::size_t i = 0; i < count; ++i) {
            const Outgoing& out = datagrams[done + i];
            addresses[i] = socket_address(out.ip, out.port);
            // iovec has no const form; sendmmsg only reads the bytes.
            vectors[i] = {.iov_base = const_cast<std::uint8_t*>(out.datagram.data()),
                          .iov_len = out.datagram.size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &addresses[i];
            headers[i].msg_hdr.msg_namelen = sizeof addresses[i];
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent =
            ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (sent > 0) {
            // The system may stop early, for example after 10 of 64. The next round then starts at
            // the 11th, and if that one is at fault, it is first in line and its error shows.
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // The first of the rest failed: send it alone for its own error, then go on.
        const Outgoing& failed = datagrams[done];
        // If the single send succeeds, the datagram counts as sent and no failure is noted. The
        // index noted otherwise is the place in the whole batch, not in the group of 64.
        if (auto alone = send_to(failed.ip, failed.port, failed.datagram); !alone) {
            failures.push_back({done, std::move(alone.error())});
        }
        // Moves on in both cases, so one bad datagram cannot keep the loop from ending.
        ++done;
    }
    return failures;
}

}  // namespace qor
