// How a connection's handler ends on an error.
#pragma once

#include <string_view>

#include <boost/beast/core/error.hpp>

namespace qor {

// Whether the error is an ordinary end of a connection: closed, cancelled, timed out, reset
// by the peer, or refused by the HTTP or WebSocket layer because of what the peer sent.
bool is_connection_end(const boost::beast::error_code& ec);

// Writes "[remote] <what>: <message>" to standard error, except for ordinary ends.
void fail(const boost::beast::error_code& ec, std::string_view what);

}  // namespace qor
