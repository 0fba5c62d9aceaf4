// One tablet's WebSocket: its requests, one at a time on the worker pool, and every event
// of the hub, on the connection's own strand with one write in flight.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "remote/connection_budget.hpp"
#include "remote/connections.hpp"
#include "remote/event_hub.hpp"
#include "remote/http_answers.hpp"
#include "remote/remote_context.hpp"

namespace qor {

// The WebSocket limits of every session.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kWriteBufferBytes = 128 * 1024;

class WebSocketSession final : public Connection,
                               public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(boost::beast::tcp_stream&& stream, RemoteContext context,
                     std::unique_ptr<ConnectionBudget::Place> place);
    ~WebSocketSession() override;

    // Subscribes to the events, then answers the admitted opening handshake with 101.
    void run(HttpRequest request);

    // Sends a Close without status code and ends; a request's reply that is still to come is
    // dropped.
    void stop() override;

private:
    void on_accept(const boost::beast::error_code& ec);
    void read();
    void on_read(const boost::beast::error_code& ec);
    void handle(std::string text);
    void deliver(std::string reply);  // from a pool thread
    void wake();                      // from an emitting thread
    void pump();
    void write(EventHub::Text text, bool reply);
    void on_write(const boost::beast::error_code& ec, bool reply);
    void close();
    void end();
    bool stopping() const;

    using TextBuffer =
        boost::asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    // A message is read into a text of its own, which then moves to the pool as it is.
    std::string text_;
    std::optional<TextBuffer> buffer_;
    RemoteContext context_;
    std::unique_ptr<ConnectionBudget::Place> place_;  // the connection's, taken over
    // Waits while a request runs on the pool, which holds the session only weakly; so the
    // session lives until the reply comes, or it ends, or the I/O is torn down.
    boost::asio::steady_timer serving_wait_;
    std::optional<EventHub::Reader> events_;
    std::atomic<bool> wake_posted_{false};
    EventHub::Text reply_;    // a reply waiting for the write slot
    EventHub::Text writing_;  // the text being written
    bool open_ = false;       // handshake done and not ended
    bool serving_ = false;    // a request runs, or its reply is not yet written
    bool stopping_ = false;
    bool closing_ = false;
};

}  // namespace qor
