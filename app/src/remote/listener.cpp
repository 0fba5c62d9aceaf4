#include "remote/listener.hpp"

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

// A failed accept (out of descriptors, say) is tried again after this pause.
constexpr std::chrono::milliseconds kAcceptRetry{100};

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
    if (acceptor.open(tcp::v4(), ec)) return std::unexpected(ec.message());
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
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(
        net::make_strand(io_),
        [self = shared_from_this()](const boost::beast::error_code& ec, tcp::socket socket) {
            self->on_accept(ec, std::move(socket));
        });
}

void Listener::on_accept(const boost::beast::error_code& ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        fail(ec, "accept");
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([self = shared_from_this()](const boost::beast::error_code& waited) {
            if (!waited) self->accept();
        });
        return;
    }
    auto place = budget_.admit();
    if (place && !context_.stop->stopped()) {
        // Replies and events are small messages that should go out at once.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), context_, std::move(place))->run();
    }
    accept();
}

}  // namespace qor
