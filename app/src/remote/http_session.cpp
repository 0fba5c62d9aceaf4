/*
 * Runs one connection as a chain of asynchronous steps: read() leads to on_read(), then answer()
 * and on_write(), which reads again while the connection is kept alive. A "/ws" request leaves
 * this loop through admit(), after a pause in hold() if the guard asks for one. Each pending
 * handler owns the session, so a step that starts nothing new lets it end. The budget place is
 * marked waiting before a read or a hold and served when that completes.
 */
#include "remote/http_session.hpp"

#include <cstdio>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "remote/admission.hpp"
#include "remote/fail.hpp"
#include "remote/page_serving.hpp"
#include "remote/websocket_session.hpp"

namespace qor {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

constexpr std::string_view kWebSocketPath = "/ws";

void log(const std::string& line) { fmt::print(stderr, "{}\n", line); }

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket&& socket, RemoteContext context,
                         std::unique_ptr<ConnectionBudget::Place> place)
    : stream_(std::move(socket)),
      strand_(stream_.get_executor()),
      held_(strand_),
      context_(std::move(context)),
      place_(std::move(place)) {
    // If the peer is already gone, the error overload yields an unspecified address and peer_
    // stays 0. An IPv4-mapped IPv6 peer gets the same number as its plain IPv4 form; other IPv6
    // peers keep 0.
    boost::system::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec).address();
    if (peer.is_v4()) peer_ = peer.to_v4().to_uint();
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        peer_ = net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6()).to_uint();
    }
}

void HttpSession::run() {
    // A session refused by add() starts no read, so its socket closes with the last reference.
    net::dispatch(strand_, [self = shared_from_this()] {
        if (!self->context_.stop->add(self->weak_from_this())) return;
        self->read();
    });
}

void HttpSession::stop() {
    // Posted because stop() may come from another thread, while the timer and stream belong to the
    // strand. After an upgrade stream_ has been moved from and is left alone.
    net::post(strand_, [self = shared_from_this()] {
        self->held_.cancel();
        if (!self->upgraded_) self->stream_.close();
    });
}

void HttpSession::read() {
    // A parser reads one message only, so each request gets a new one; buffer_ stays, since it may
    // already hold bytes of the next request.
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    stream_.expires_after(kRequestTimeout);
    place_->waiting(weak_from_this());
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                         self->on_read(ec);
                     });
}

void HttpSession::on_read(const beast::error_code& ec) {
    place_->served();
    if (ec == http::error::end_of_stream) return close();
    if (ec) return fail(ec, "read");
    if (context_.stop->stopped()) return;

    HttpRequest request = parser_->release();
    const bool get_or_head =
        request.method() == http::verb::get || request.method() == http::verb::head;
    if (!get_or_head) {
        HttpResponse refusal = make_answer(request, http::status::method_not_allowed, {}, {});
        refusal.set(http::field::allow, "GET, HEAD");
        return answer(std::move(refusal));
    }
    if (target_path(request.target()) == kWebSocketPath) {
        Admission admission = ws_admission(request, context_.key);
        // The guard is asked only when the admission carries a verdict on the code; a wait of zero
        // goes straight on to admit().
        if (admission.code_right) {
            const Clock::Duration wait = context_.guard->judged(peer_, *admission.code_right);
            if (wait > Clock::Duration{}) {
                return hold(wait, std::move(request), std::move(admission));
            }
        }
        return admit(std::move(request), std::move(admission));
    }
    PageAnswer page = serve_asset(context_.app->assets.get(), request);
    log(page.log_line);
    answer(std::move(page.response));
}

// The held answer waits on a timer, not on a thread; meanwhile the connection counts as
// waiting, so that it may be stopped to make room for a new one.
void HttpSession::hold(Clock::Duration wait, HttpRequest request, Admission admission) {
    stream_.expires_never();
    place_->waiting(weak_from_this());
    held_.expires_after(wait);
    held_.async_wait([self = shared_from_this(), request = std::move(request),
                      admission = std::move(admission)](const beast::error_code& ec) mutable {
        // This also runs when stop() cancels the timer; the error then prevents the admission.
        self->place_->served();
        if (ec || self->context_.stop->stopped()) return;
        self->stream_.expires_after(kRequestTimeout);
        self->admit(std::move(request), std::move(admission));
    });
}

void HttpSession::admit(HttpRequest request, Admission admission) {
    if (admission.refusal) return answer(std::move(*admission.refusal));
    // Set before the stream is moved, so that a later stop() does not close it here. The place
    // moves along, so the connection still counts as open.
    upgraded_ = true;
    stream_.expires_never();
    std::make_shared<WebSocketSession>(std::move(stream_), context_, std::move(place_))
        ->run(std::move(request));
}

void HttpSession::answer(HttpResponse response) {
    // The write only refers to the message, so the member keeps it alive until on_write(). It runs
    // under the deadline last set by read() or after the hold.
    response_ = std::make_shared<HttpResponse>(std::move(response));
    const bool keep_alive = response_->keep_alive();
    http::async_write(
        stream_, *response_,
        [self = shared_from_this(), keep_alive](const beast::error_code& ec, std::size_t) {
            self->on_write(ec, keep_alive);
        });
}

void HttpSession::on_write(const beast::error_code& ec, bool keep_alive) {
    response_.reset();
    if (ec) return fail(ec, "write");
    if (!keep_alive || context_.stop->stopped()) return close();
    read();
}

// Ends only the sending side, so the peer sees the end of the stream; the descriptor is released
// when the session is destroyed.
void HttpSession::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace qor
