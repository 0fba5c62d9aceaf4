/*
 * Sorts errors into ordinary ends of a connection, which fail() drops silently, and the rest,
 * which it prints.
 */
#include "remote/fail.hpp"

#include <cstdio>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <fmt/format.h>

namespace qor {

bool is_connection_end(const boost::beast::error_code& ec) {
    namespace net = boost::asio;
    namespace beast = boost::beast;
    if (ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::broken_pipe ||
        ec == net::error::not_connected || ec == beast::error::timeout) {
        return true;
    }
    // Comparing categories takes in every code of the HTTP and WebSocket layers, such as a body
    // over the limit; the last two are conditions, each matching a group of codes.
    return ec.category() ==
               beast::http::make_error_code(beast::http::error::end_of_stream).category() ||
           ec.category() ==
               beast::websocket::make_error_code(beast::websocket::error::closed).category() ||
           ec == beast::websocket::condition::protocol_violation ||
           ec == beast::websocket::condition::handshake_failed;
}

void fail(const boost::beast::error_code& ec, std::string_view what) {
    if (is_connection_end(ec)) return;
    fmt::print(stderr, "[remote] {}: {}\n", what, ec.message());
}

}  // namespace qor
