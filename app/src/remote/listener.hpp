// The listening socket of a running server: accepts connections and starts an HTTP
// session for each, on a strand of its own, within the budget of connections that the
// process's descriptor limit allows. The listening socket and every accepted one are
// close-on-exec from the start, so no process started meanwhile holds the port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/texts.hpp"
#include "remote/connection_budget.hpp"
#include "remote/remote_context.hpp"

namespace qor {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Binds and listens at once, so a taken port is known before the server counts as
    // running: "Port {} ist nicht frei ({})" with the port and the system's text.
    static Outcome<std::shared_ptr<Listener>> open(boost::asio::io_context& io,
                                                   const std::string& address, std::uint16_t port,
                                                   RemoteContext context);

    void run();
    // Closes the listening socket and returns once it is closed. Not from an I/O thread.
    void close();
    std::uint16_t port() const { return port_; }

private:
    Listener(boost::asio::io_context& io, RemoteContext context);
    // Takes every waiting connection, then waits for the next.
    void accept();
    void start(int fd);
    void retry_later();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    RemoteContext context_;
    ConnectionBudget budget_;
    std::uint16_t port_ = 0;
};

}  // namespace qor
