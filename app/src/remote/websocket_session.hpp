// One tablet's WebSocket: its requests on the worker pool, and every event of the hub, on
// the connection's own strand with one write in flight. A request that waits for an
// amplifier runs beside the others, and the tablet gets its events meanwhile. The rest run
// one at a time in arrival order, each with a turn of the program's ReplyBudget: while one
// runs, the tablet's events wait in the ring and go out after its reply, and the next starts
// once they are out. A tablet that does not read its replies stops its own requests: a
// message is pending until its reply is written. The reply bytes of all tablets together
// count against the budget; over it the session reads nothing, and a reply that has made no
// progress for the stall limit closes the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "remote/connection_budget.hpp"
#include "remote/connections.hpp"
#include "remote/event_hub.hpp"
#include "remote/http_answers.hpp"
#include "remote/messages.hpp"
#include "remote/remote_context.hpp"
#include "remote/reply_budget.hpp"

namespace qor {

// The WebSocket limits of every session. A frame or message over its limit ends the
// session with the Close 1009 (message too big).
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kReadBufferBytes = 128 * 1024;
inline constexpr std::size_t kWriteBufferBytes = 128 * 1024;
// Messages read whose replies are not yet written, at most, and the bytes of those not yet
// started; the session reads on once a reply is written.
inline constexpr std::size_t kMaxPendingMessages = 16;
inline constexpr std::size_t kMaxQueuedBytes = kMaxMessageBytes;
// While more reply bytes than this wait to be written, the session reads no message and
// starts no request of the lane.
inline constexpr std::size_t kMaxWaitingReplyBytes = 4 * 1024 * 1024;
// Text messages up to this length are parsed on the connection's strand.
inline constexpr std::size_t kParsedOnStrandBytes = 64 * 1024;

// The commands that wait for an amplifier (a backup, a clone, a FIR upload, a search): each
// runs beside the tablet's other requests instead of holding them up, whatever the size of
// its message.
bool is_long_request(std::string_view cmd);

class WebSocketSession final : public Connection,
                               public ReplyBudget::Waiter,
                               public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(boost::beast::tcp_stream&& stream, RemoteContext context,
                     std::unique_ptr<ConnectionBudget::Place> place);
    ~WebSocketSession() override;

    // Subscribes to the events, then answers the admitted opening handshake with 101.
    void run(HttpRequest request);

    // Reads no more and forwards no more events; the requests that run still send their
    // replies, then a Close without status code goes out and the session ends.
    void stop() override;

    // The program's reply bytes are within the budget again: reads and starts what waited.
    void budget_freed() override;
    // The lane's next request may run.
    void turn_granted(std::shared_ptr<ReplyBudget::Turn> turn) override;

private:
    // A text message waiting for the lane: a small one parsed, a larger one as it came.
    struct Queued {
        std::string text;  // empty once parsed
        std::optional<Request> request;
        std::uint64_t task = 0;
    };

    void on_accept(const boost::beast::error_code& ec);
    void read();
    void on_read(const boost::beast::error_code& ec, std::size_t bytes);
    void take(std::string text);
    void next_in_lane();
    void start_long(Request request, std::uint64_t task);
    void moved_beside();  // from a pool thread
    // From a pool thread; the turn, of a request of the lane, is given back once the reply
    // counts.
    void done(std::string reply, bool lane, std::shared_ptr<ReplyBudget::Turn> turn);
    void answered(std::string reply);  // on the strand
    void wake();                       // from an emitting thread
    void pump();
    // A text goes out in pieces of the write buffer's size, each one progress.
    void write(EventHub::Text text);
    void write_piece();
    void on_piece(const boost::beast::error_code& ec, std::size_t bytes);
    void on_write(const boost::beast::error_code& ec);
    void check_stall();
    void on_stall_check(const boost::beast::error_code& ec);
    void close();
    void end();
    bool stopping() const;
    bool serving() const { return lane_busy_ || long_running_ > 0; }
    bool replies_full() const { return reply_bytes_ > kMaxWaitingReplyBytes; }
    // True over the program's budget when this tablet has anything outstanding; the session
    // is then woken once the budget frees.
    bool held_by_budget(bool outstanding);
    // A turn of the budget for the lane's next request; none while the session waits for one.
    std::shared_ptr<ReplyBudget::Turn> take_turn();
    void hold_for_budget();
    void let_go_of_budget();
    bool clear();
    void add_reply_bytes(std::size_t bytes);
    void drop_reply_bytes(std::size_t bytes);
    void keep_alive();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    // Frames are read through this buffer into the message's text, so memory is taken only
    // as bytes arrive, whatever length a frame announces. Its pages are touched only as far
    // as a read fills them.
    std::unique_ptr<char[]> chunk_;
    std::string text_;               // the text message being read
    std::size_t message_bytes_ = 0;  // read so far of the message, text or not
    RemoteContext context_;
    std::unique_ptr<ConnectionBudget::Place> place_;  // the connection's, taken over
    // Waits while requests run on the pool, which holds the session only weakly; so the
    // session lives until their replies come, or it ends, or the I/O is torn down.
    boost::asio::steady_timer serving_wait_;
    std::optional<EventHub::Reader> events_;
    std::atomic<bool> wake_posted_{false};
    std::deque<Queued> queued_;  // read, waiting for the lane
    std::size_t queued_bytes_ = 0;
    std::deque<EventHub::Text> replies_;
    std::size_t reply_bytes_ = 0;  // of the replies waiting and the one being written
    EventHub::Text writing_;       // the text being written
    std::size_t written_ = 0;      // of it, so far
    Clock::TimePoint progressed_;  // when a piece of it was last written
    boost::asio::steady_timer stall_check_;
    bool stall_armed_ = false;
    boost::asio::steady_timer budget_hold_;  // while the session waits for the budget
    bool writing_reply_ = false;
    std::size_t long_running_ = 0;
    bool lane_busy_ = false;  // a message of the lane is on the pool
    // The lane's reply has come; its next message waits until the events held meanwhile,
    // up to held_until_ in the ring, are written.
    bool releasing_held_ = false;
    std::uint64_t held_until_ = 0;
    bool kept_alive_ = false;
    bool budget_waiting_ = false;  // woken by the budget when it frees
    bool turn_waiting_ = false;    // granted a turn in its turn
    std::shared_ptr<ReplyBudget::Turn> granted_;
    bool reading_ = false;
    bool open_ = false;  // handshake done and not ended
    bool stopping_ = false;
    bool closing_ = false;
};

}  // namespace qor
