#include "remote/listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "platform/descriptors.hpp"
#include "remote/fail.hpp"
#include "remote/http_session.hpp"

namespace qor {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A failed accept is tried again after this pause.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// Connections taken at once before the strand lets other work run.
constexpr int kAcceptBatch = 16;

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

Listener::Listener(net::io_context& io, RemoteContext context)
    : io_(io),
      acceptor_(net::make_strand(io)),
      retry_(acceptor_.get_executor()),
      context_(std::move(context)),
      budget_(ConnectionLimits::under(descriptor_limit())) {}

Outcome<std::shared_ptr<Listener>> Listener::open(net::io_context& io, const std::string& address,
                                                  std::uint16_t port, RemoteContext context) {
    boost::system::error_code ec;
    const auto ip = net::ip::make_address_v4(address, ec);
    if (ec) return std::unexpected(ec.message());
    std::shared_ptr<Listener> listener(new Listener(io, std::move(context)));
    tcp::acceptor& acceptor = listener->acceptor_;
    const auto taken = [&] {
        return fmt::format("Port {} ist nicht frei ({})", port, ec.message());
    };
    // Asio opens and accepts without close-on-exec, and the window's web process may be
    // started from another thread at any moment: the socket is made here and accept()
    // takes connections with accept4.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return std::unexpected(last_error().message());
    if (acceptor.assign(tcp::v4(), fd, ec)) {
        ::close(fd);
        return std::unexpected(ec.message());
    }
    // Lets a new server bind while connections of the last one linger in TIME_WAIT; a port
    // that another socket listens on still fails.
    if (acceptor.set_option(net::socket_base::reuse_address(true), ec)) {
        return std::unexpected(ec.message());
    }
    if (acceptor.bind(tcp::endpoint(ip, port), ec)) return std::unexpected(taken());
    if (acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        return std::unexpected(taken());
    }
    listener->port_ = acceptor.local_endpoint(ec).port();
    return listener;
}

void Listener::run() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::close() {
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    net::post(acceptor_.get_executor(), [self = shared_from_this(), &closed] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->retry_.cancel();
        closed.set_value();
    });
    done.wait();
}

void Listener::accept() {
    for (int taken = 0; acceptor_.is_open();) {
        if (taken == kAcceptBatch) {
            net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
            return;
        }
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ++taken;
            start(fd);
            continue;
        }
        // A connection that was reset while it waited is no failure of the listener.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(last_error(), "accept");
            retry_later();
            return;
        }
        acceptor_.async_wait(tcp::acceptor::wait_read,
                             [self = shared_from_this()](const boost::beast::error_code& ec) {
                                 if (ec == net::error::operation_aborted) return;
                                 if (ec) {
                                     fail(ec, "accept");
                                     self->retry_later();
                                     return;
                                 }
                                 self->accept();
                             });
        return;
    }
}

// A failed accept (out of descriptors, say) leaves the connection waiting; it is taken
// once the pause is over.
void Listener::retry_later() {
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([self = shared_from_this()](const boost::beast::error_code& waited) {
        if (!waited) self->accept();
    });
}

void Listener::start(int fd) {
    tcp::socket socket(net::make_strand(io_));
    boost::system::error_code ec;
    if (socket.assign(tcp::v4(), fd, ec)) {
        ::close(fd);
        fail(ec, "accept");
        return;
    }
    auto place = budget_.admit();
    if (!place || context_.stop->stopped()) return;
    // Replies and events are small messages that should go out at once.
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<HttpSession>(std::move(socket), context_, std::move(place))->run();
}

}  // namespace qor
