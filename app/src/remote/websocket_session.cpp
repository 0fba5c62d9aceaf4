#include "remote/websocket_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fmt/format.h>

#include "remote/fail.hpp"

namespace qor {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;

// How long the opening handshake, and the closing one after a stop, may take.
constexpr std::chrono::seconds kHandshakeTimeout{10};

constexpr std::array<std::string_view, 5> kLongCommands = {
    "backup_amp", "prepare_clone", "restore_clone", "set_output_fir", "discover"};

}  // namespace

bool is_long_request(std::string_view cmd) {
    return std::find(kLongCommands.begin(), kLongCommands.end(), cmd) != kLongCommands.end();
}

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, RemoteContext context,
                                   std::unique_ptr<ConnectionBudget::Place> place)
    : ws_(std::move(stream)),
      chunk_(std::make_unique_for_overwrite<char[]>(kReadBufferBytes)),
      context_(std::move(context)),
      place_(std::move(place)),
      serving_wait_(ws_.get_executor()),
      stall_check_(ws_.get_executor()),
      budget_hold_(ws_.get_executor()) {}

// Bytes of a write still in flight when the I/O was torn down.
WebSocketSession::~WebSocketSession() { context_.replies->forget(reply_bytes_); }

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

void WebSocketSession::budget_freed() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        self->budget_waiting_ = false;
        self->let_go_of_budget();
        self->next_in_lane();
        self->read();
        self->pump();
    });
}

void WebSocketSession::turn_granted(std::shared_ptr<ReplyBudget::Turn> turn) {
    net::post(ws_.get_executor(), [self = shared_from_this(), turn = std::move(turn)]() mutable {
        self->turn_waiting_ = false;
        self->let_go_of_budget();
        self->granted_ = std::move(turn);
        self->next_in_lane();
        self->granted_.reset();  // not needed after all: the next in line gets it
        self->read();
        self->pump();
    });
}

// Over the budget a tablet with nothing outstanding is still read, one message, so that its
// request is in line for a turn.
bool WebSocketSession::held_by_budget(bool outstanding) {
    if (!outstanding) return false;
    if (!budget_waiting_ && context_.replies->wait(weak_from_this())) {
        budget_waiting_ = true;
        hold_for_budget();
    }
    return budget_waiting_;
}

// Nothing outstanding: no reply waits, none runs, and the tablet has taken every byte sent,
// as far as the socket knows; one that reads nothing is thus told apart even when its last
// replies fitted in the sockets.
bool WebSocketSession::clear() {
    if (reply_bytes_ > 0 || long_running_ > 0) return false;
    int unsent = 0;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    return ::ioctl(socket.native_handle(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
}

std::shared_ptr<ReplyBudget::Turn> WebSocketSession::take_turn() {
    if (granted_) return std::move(granted_);
    if (turn_waiting_) return nullptr;
    auto turn = context_.replies->take_turn(weak_from_this(), clear());
    if (!turn) {
        turn_waiting_ = true;
        hold_for_budget();
    }
    return turn;
}

// The budget holds its waiters weakly, and a session that waits may have no operation in
// flight: the wait keeps it.
void WebSocketSession::hold_for_budget() {
    budget_hold_.expires_at(net::steady_timer::time_point::max());
    budget_hold_.async_wait([self = shared_from_this()](const beast::error_code&) {});
}

void WebSocketSession::let_go_of_budget() {
    if (!budget_waiting_ && !turn_waiting_) budget_hold_.cancel();
}

void WebSocketSession::add_reply_bytes(std::size_t bytes) {
    reply_bytes_ += bytes;
    context_.replies->add(bytes);
}

void WebSocketSession::drop_reply_bytes(std::size_t bytes) {
    reply_bytes_ -= bytes;
    context_.replies->release(bytes);
}

void WebSocketSession::on_accept(const beast::error_code& ec) {
    if (ec) return fail(ec, "websocket accept");
    open_ = true;
    read();
    pump();
}

void WebSocketSession::read() {
    if (!open_ || reading_ || closing_ || stopping() || replies_full()) return;
    const std::size_t pending = queued_.size() + (lane_busy_ ? 1 : 0) + long_running_ +
                                replies_.size() + (writing_reply_ ? 1 : 0);
    if (pending >= kMaxPendingMessages || queued_bytes_ >= kMaxQueuedBytes) return;
    if (held_by_budget(pending > 0)) return;
    reading_ = true;
    // The layer checks each frame's announced length against what the message may still
    // take, so this limit refuses both a frame over its limit and a message over its own.
    ws_.read_message_max(std::min(kMaxMessageBytes, message_bytes_ + kMaxFrameBytes));
    ws_.async_read_some(net::buffer(chunk_.get(), kReadBufferBytes),
                        beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(const beast::error_code& ec, std::size_t bytes) {
    reading_ = false;
    if (ec) {
        end();
        return fail(ec, "websocket read");
    }
    if (stopping()) return pump();
    message_bytes_ += bytes;
    if (ws_.got_text()) text_.append(chunk_.get(), bytes);  // binary messages are dropped
    if (ws_.is_message_done()) {
        message_bytes_ = 0;
        if (ws_.got_text()) take(std::exchange(text_, {}));
    }
    read();
}

// A small message is parsed here, so that a long request starts at once, whatever runs in
// the lane. A larger one is parsed, like the command run, on the pool: it must not hold up
// the I/O threads, which every tablet and "remote_stop" need. It holds the lane while it is
// parsed, and a long one leaves it then, to run beside.
void WebSocketSession::take(std::string text) {
    const std::uint64_t task = next_task_number();
    Queued message{.text = std::move(text), .request = std::nullopt, .task = task};
    if (message.text.size() <= kParsedOnStrandBytes) {
        try {
            message.request = parse_request(message.text);
        } catch (const std::exception&) {}
        if (!message.request) return answered(invalid_request_reply());
        if (is_long_request(message.request->cmd)) {
            return start_long(std::move(*message.request), task);
        }
        std::string().swap(message.text);
    }
    queued_bytes_ += message.text.size();
    queued_.push_back(std::move(message));
    next_in_lane();
}

void WebSocketSession::next_in_lane() {
    if (lane_busy_ || releasing_held_ || queued_.empty() || stopping() || replies_full()) return;
    auto turn = take_turn();
    if (!turn) return;
    auto message = std::make_shared<Queued>(std::move(queued_.front()));
    queued_.pop_front();
    queued_bytes_ -= message->text.size();
    lane_busy_ = true;
    keep_alive();
    std::weak_ptr<WebSocketSession> weak = shared_from_this();
    // Shared, so that a job the pool refuses leaves the message here; its turn is then given
    // back with the job.
    auto job = [weak, gate = context_.gate, app = context_.app, message, turn] {
        const RemoteCommandHandler& handler = app->run_remote_request;
        bool lane = true;
        const auto parsed = [&](const Request& request) {
            if (!is_long_request(request.cmd)) return;
            lane = false;
            turn->give();
            gate->run([&] {
                if (auto self = weak.lock()) self->moved_beside();
            });
        };
        std::string reply =
            message->request
                ? run_request(handler, *message->request, message->task)
                : answer_text_message(handler, std::move(message->text), message->task, parsed);
        gate->run([&] {
            if (auto self = weak.lock()) self->done(std::move(reply), lane, turn);
        });
    };
    turn.reset();
    if (!context_.app->post || !context_.app->post(std::move(job))) {
        lane_busy_ = false;
        answered(message->request
                     ? remote_reply_text(message->request->id,
                                         command_error(task_cancelled_text(message->task)))
                     : cancelled_reply(std::move(message->text), message->task));
    }
}

void WebSocketSession::start_long(Request request, std::uint64_t task) {
    ++long_running_;
    keep_alive();
    std::weak_ptr<WebSocketSession> weak = shared_from_this();
    auto shared = std::make_shared<const Request>(std::move(request));
    auto job = [weak, gate = context_.gate, app = context_.app, shared, task] {
        std::string reply = run_request(app->run_remote_request, *shared, task);
        gate->run([&] {
            if (auto self = weak.lock()) self->done(std::move(reply), false, nullptr);
        });
    };
    if (!context_.app->post || !context_.app->post(std::move(job))) {
        --long_running_;
        answered(remote_reply_text(shared->id, command_error(task_cancelled_text(task))));
    }
}

// Posted before the same job's done(), so it runs first on the strand.
void WebSocketSession::moved_beside() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        self->lane_busy_ = false;
        ++self->long_running_;
        self->releasing_held_ = true;
        self->held_until_ = self->context_.events->end();
        self->next_in_lane();
        self->read();
        self->pump();
    });
}

void WebSocketSession::done(std::string reply, bool lane, std::shared_ptr<ReplyBudget::Turn> turn) {
    net::post(ws_.get_executor(), [self = shared_from_this(), reply = std::move(reply), lane,
                                   turn = std::move(turn)]() mutable {
        if (lane) {
            self->lane_busy_ = false;
            self->releasing_held_ = true;
            self->held_until_ = self->context_.events->end();
        } else {
            --self->long_running_;
        }
        self->answered(std::move(reply));
        if (turn) turn->give();
    });
}

void WebSocketSession::answered(std::string reply) {
    if (open_) {
        add_reply_bytes(reply.size());
        replies_.push_back(std::make_shared<const std::string>(std::move(reply)));
    }
    if (!serving() && kept_alive_) {
        kept_alive_ = false;
        serving_wait_.cancel();
    }
    next_in_lane();
    read();
    pump();
    check_stall();  // a reply may now wait behind an event in writing
}

void WebSocketSession::keep_alive() {
    if (kept_alive_) return;
    kept_alive_ = true;
    serving_wait_.expires_at(net::steady_timer::time_point::max());
    serving_wait_.async_wait([self = shared_from_this()](const beast::error_code&) {});
}

void WebSocketSession::wake() {
    if (wake_posted_.exchange(true)) return;
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->pump(); });
}

// Replies go first. While a message of the lane runs its events wait in the ring. After a
// stop no event goes out any more, and the Close only once every request that runs has
// sent its reply.
void WebSocketSession::pump() {
    wake_posted_.store(false);
    if (!open_ || writing_) return;
    if (!replies_.empty()) {
        EventHub::Text reply = std::move(replies_.front());
        replies_.pop_front();
        writing_reply_ = true;
        return write(std::move(reply));
    }
    if (stopping()) {
        queued_.clear();
        queued_bytes_ = 0;
        if (!serving()) close();
        return;
    }
    if (releasing_held_ && events_->position() >= held_until_) {
        releasing_held_ = false;
        next_in_lane();  // a job the pool refuses is answered, and its reply written, here
    }
    if (lane_busy_ || writing_) return;
    if (auto text = events_->next()) write(std::move(*text));
}

void WebSocketSession::write(EventHub::Text text) {
    writing_ = std::move(text);
    written_ = 0;
    progressed_ = context_.app->clock->now();
    ws_.text(true);
    write_piece();
    check_stall();
}

void WebSocketSession::write_piece() {
    const std::size_t piece = std::min(kWriteBufferBytes, writing_->size() - written_);
    const bool last = written_ + piece == writing_->size();
    ws_.async_write_some(
        last, net::buffer(writing_->data() + written_, piece),
        [self = shared_from_this()](const beast::error_code& ec, std::size_t bytes) {
            self->on_piece(ec, bytes);
        });
}

void WebSocketSession::on_piece(const beast::error_code& ec, std::size_t bytes) {
    written_ += bytes;
    progressed_ = context_.app->clock->now();
    if (ec || written_ == writing_->size()) return on_write(ec);
    write_piece();
}

// While a reply waits, its write is looked at a few times per stall limit: one that has made
// no progress for the limit while the replies are over the budget ends the connection.
void WebSocketSession::check_stall() {
    if (stall_armed_ || !writing_ || reply_bytes_ == 0) return;
    stall_armed_ = true;
    const auto limit = context_.app->stalled_write_limit;
    stall_check_.expires_after(std::max<Clock::Duration>(limit / 4, std::chrono::milliseconds(10)));
    stall_check_.async_wait(
        beast::bind_front_handler(&WebSocketSession::on_stall_check, shared_from_this()));
}

void WebSocketSession::on_stall_check(const beast::error_code& ec) {
    stall_armed_ = false;
    if (ec || !open_) return;
    const auto limit = context_.app->stalled_write_limit;
    if (writing_ && reply_bytes_ > 0 && context_.app->clock->now() - progressed_ >= limit &&
        context_.replies->over()) {
        context_.replies->count_closed();
        fmt::print(stderr,
                   "[remote] closed a tablet that read nothing for {} s while the tablets' "
                   "replies were over their budget\n",
                   std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        return;
    }
    check_stall();
}

void WebSocketSession::on_write(const beast::error_code& ec) {
    const bool reply = std::exchange(writing_reply_, false);
    if (reply) drop_reply_bytes(writing_->size());
    writing_ = nullptr;
    if (ec) {
        end();
        return fail(ec, "websocket write");
    }
    if (reply) {
        next_in_lane();
        read();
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
    queued_.clear();
    queued_bytes_ = 0;
    replies_.clear();
    drop_reply_bytes(reply_bytes_ - (writing_reply_ ? writing_->size() : 0));
    kept_alive_ = false;
    serving_wait_.cancel();
    stall_check_.cancel();
    budget_hold_.cancel();
}

}  // namespace qor
