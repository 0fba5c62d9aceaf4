#include "platform/wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/system_error.hpp"

namespace qor {

Outcome<Wakeup> Wakeup::create() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error_text());
    return Wakeup(fd);
}

Wakeup::Wakeup(Wakeup&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), raised_(other.raised_.exchange(false)) {}

Wakeup& Wakeup::operator=(Wakeup&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        raised_.store(other.raised_.exchange(false));
    }
    return *this;
}

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

// A full counter (EAGAIN) is still readable, and an interrupted call is retried.
void Wakeup::raise() const {
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

// The descriptor is read before the flag is lowered: a raise in between finds the flag up
// and skips its write, and the exchange below makes its work visible to the waiter.
void Wakeup::clear() const {
    std::uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {}
    raised_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace qor
