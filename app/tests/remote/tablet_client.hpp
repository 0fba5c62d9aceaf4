// For the remote server's end-to-end tests: a tablet, one connection on an I/O context of its
// own, each operation run to its end (or its bound) before the call returns.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace qor::test {

// A safety net against a hung test, not a timing assertion.
inline constexpr std::chrono::seconds kTabletPatience{20};

// Runs one asynchronous operation to its end; the stream's expiry bounds it.
template <class Start>
boost::beast::error_code run_one(boost::asio::io_context& io, Start start) {
    boost::beast::error_code result = boost::asio::error::would_block;
    start([&](const boost::beast::error_code& ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    return result;
}

class TabletClient {
public:
    // A receive buffer of `receive_buffer` bytes, when given, keeps what the tablet does not
    // read in the program rather than in the socket.
    explicit TabletClient(std::uint16_t port, int receive_buffer = 0) : stream_(io_), ws_(stream_) {
        // Close-on-exec like the program's own sockets, so that a test's child holds none.
        stream_.socket().assign(boost::asio::ip::tcp::v4(),
                                ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), connected_);
        if (receive_buffer > 0) {
            stream_.socket().set_option(
                boost::asio::socket_base::receive_buffer_size(receive_buffer), connected_);
        }
        stream_.expires_after(kTabletPatience);
        connected_ = run_one(io_, [&](auto done) {
            stream_.async_connect(
                boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port),
                done);
        });
    }

    // GET / over this connection: the status, or the error.
    std::string page(std::uint16_t port) {
        namespace http = boost::beast::http;
        if (connected_) return connected_.message();
        http::request<http::empty_body> request{http::verb::get, "/", 11};
        request.set(http::field::host, fmt::format("127.0.0.1:{}", port));
        stream_.expires_after(kTabletPatience);
        if (auto ec = run_one(io_, [&](auto done) { http::async_write(stream_, request, done); }))
            return ec.message();
        http::response<http::string_body> response;
        boost::beast::flat_buffer buffer;
        if (auto ec = run_one(
                io_, [&](auto done) { http::async_read(stream_, buffer, response, done); })) {
            return ec.message();
        }
        return std::to_string(response.result_int());
    }

    boost::beast::error_code open_ws(std::uint16_t port, const std::string& key) {
        if (connected_) return connected_;
        stream_.expires_after(kTabletPatience);
        return run_one(io_, [&](auto done) {
            ws_.async_handshake(fmt::format("127.0.0.1:{}", port), "/ws?key=" + key, done);
        });
    }

    boost::beast::error_code send(const std::string& text) {
        stream_.expires_after(kTabletPatience);
        return run_one(io_, [&](auto done) { ws_.async_write(boost::asio::buffer(text), done); });
    }

    // The next message, or the error's text.
    std::string receive(std::chrono::steady_clock::duration bound = kTabletPatience) {
        boost::beast::flat_buffer buffer;
        stream_.expires_after(bound);
        if (auto ec = run_one(io_, [&](auto done) { ws_.async_read(buffer, done); }))
            return ec.message();
        return boost::beast::buffers_to_string(buffer.data());
    }

private:
    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    boost::beast::websocket::stream<boost::beast::tcp_stream&> ws_;
    boost::beast::error_code connected_;
};

}  // namespace qor::test
