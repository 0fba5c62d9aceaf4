#include "remote/websocket_session.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "remote/fail.hpp"
#include "remote/messages.hpp"

namespace qor {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;

// How long the opening handshake, and the closing one after a stop, may take.
constexpr std::chrono::seconds kHandshakeTimeout{10};

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, RemoteContext context,
                                   std::unique_ptr<ConnectionBudget::Place> place)
    : ws_(std::move(stream)),
      context_(std::move(context)),
      place_(std::move(place)),
      serving_wait_(ws_.get_executor()) {}

WebSocketSession::~WebSocketSession() = default;

void WebSocketSession::run(HttpRequest request) {
    if (!context_.stop->add(weak_from_this())) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        return;
    }
    // Subscribed before the 101 goes out: a tablet that has its socket sees every later event.
    std::weak_ptr<WebSocketSession> weak = shared_from_this();
    events_.emplace(context_.events->subscribe([weak, gate = context_.gate] {
        gate->run([&] {
            if (auto self = weak.lock()) self->wake();
        });
    }));

    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(
        websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.erase(beast::http::field::server); }));
    ws_.read_message_max(kMaxMessageBytes);
    ws_.write_buffer_bytes(kWriteBufferBytes);
    ws_.async_accept(request,
                     beast::bind_front_handler(&WebSocketSession::on_accept, shared_from_this()));
}

void WebSocketSession::stop() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        self->pump();
    });
}

bool WebSocketSession::stopping() const { return stopping_ || context_.stop->stopped(); }

void WebSocketSession::on_accept(const beast::error_code& ec) {
    if (ec) return fail(ec, "websocket accept");
    open_ = true;
    if (!stopping()) read();
    pump();
}

void WebSocketSession::read() {
    std::string().swap(text_);  // an ignored binary message gives its memory back
    buffer_.emplace(text_);
    ws_.async_read(*buffer_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
        self->on_read(ec);
    });
}

void WebSocketSession::on_read(const beast::error_code& ec) {
    if (ec) {
        end();
        return fail(ec, "websocket read");
    }
    buffer_.reset();
    if (stopping()) return pump();
    if (!ws_.got_text()) return read();
    handle(std::exchange(text_, {}));
}

// The text is parsed, like the command run, on the pool: a large message must not hold
// up the I/O threads, which every tablet and "remote_stop" need.
void WebSocketSession::handle(std::string text) {
    serving_ = true;
    const std::uint64_t task = next_task_number();
    serving_wait_.expires_at(net::steady_timer::time_point::max());
    serving_wait_.async_wait([self = shared_from_this()](const beast::error_code&) {});
    std::weak_ptr<WebSocketSession> weak = shared_from_this();
    // Shared, so that a job the pool refuses leaves the text here.
    auto message = std::make_shared<std::string>(std::move(text));
    auto job = [weak, gate = context_.gate, app = context_.app, message, task] {
        std::string reply = answer_text_message(app->run_remote_request, std::move(*message), task);
        gate->run([&] {
            if (auto self = weak.lock()) self->deliver(std::move(reply));
        });
    };
    if (!context_.app->post || !context_.app->post(std::move(job))) {
        serving_wait_.cancel();
        reply_ = std::make_shared<const std::string>(cancelled_reply(std::move(*message), task));
        pump();
    }
}

void WebSocketSession::deliver(std::string reply) {
    net::post(ws_.get_executor(), [self = shared_from_this(),
                                   text = std::make_shared<const std::string>(std::move(reply))] {
        self->serving_wait_.cancel();
        if (!self->open_ || self->stopping()) return self->pump();
        self->reply_ = text;
        self->pump();
    });
}

void WebSocketSession::wake() {
    if (wake_posted_.exchange(true)) return;
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->pump(); });
}

void WebSocketSession::pump() {
    wake_posted_.store(false);
    if (!open_ || writing_) return;
    if (stopping()) return close();
    if (reply_) return write(std::exchange(reply_, nullptr), true);
    if (serving_) return;
    if (auto text = events_->next()) write(std::move(*text), false);
}

void WebSocketSession::write(EventHub::Text text, bool reply) {
    writing_ = std::move(text);
    ws_.text(true);
    ws_.async_write(net::buffer(*writing_),
                    [self = shared_from_this(), reply](const beast::error_code& ec, std::size_t) {
                        self->on_write(ec, reply);
                    });
}

void WebSocketSession::on_write(const beast::error_code& ec, bool reply) {
    writing_ = nullptr;
    if (ec) {
        end();
        return fail(ec, "websocket write");
    }
    if (reply) {
        serving_ = false;
        if (!stopping()) read();
    }
    pump();
}

void WebSocketSession::close() {
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_reason{},
                    [self = shared_from_this()](const beast::error_code&) { self->end(); });
}

void WebSocketSession::end() {
    open_ = false;
    serving_wait_.cancel();
}

}  // namespace qor
