// One HTTP connection: reads requests with a body limit and a time-out, serves the page
// files, admits or refuses "/ws" and hands an admitted connection to a WebSocket session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "remote/admission.hpp"
#include "remote/connection_budget.hpp"
#include "remote/connections.hpp"
#include "remote/http_answers.hpp"
#include "remote/remote_context.hpp"

namespace qor {

inline constexpr std::size_t kRequestBodyLimit = 64 * 1024;
// A whole request, head and body, must arrive within this time of the wait's start: a
// browser sends its request at once, and a connection that sends nothing holds a
// descriptor.
inline constexpr std::chrono::seconds kRequestTimeout{10};

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket&& socket, RemoteContext context,
                std::unique_ptr<ConnectionBudget::Place> place);

    void run();
    void stop() override;

private:
    void read();
    void on_read(const boost::beast::error_code& ec);
    void hold(Clock::Duration wait, HttpRequest request, Admission admission);
    void admit(HttpRequest request, Admission admission);
    void answer(HttpResponse response);
    void on_write(const boost::beast::error_code& ec, bool keep_alive);
    void close();

    boost::beast::tcp_stream stream_;
    boost::asio::any_io_executor strand_;  // kept: the stream moves on to a WebSocket session
    boost::asio::steady_timer held_;       // an answer to a try from an address that guessed
    std::uint32_t peer_ = 0;               // the IPv4 address, host order
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::shared_ptr<HttpResponse> response_;  // alive until written
    RemoteContext context_;
    std::unique_ptr<ConnectionBudget::Place> place_;
    bool upgraded_ = false;
};

}  // namespace qor
