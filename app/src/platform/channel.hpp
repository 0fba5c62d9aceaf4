// The two hand-offs between threads: a request channel (many senders, one receiver that
// takes what is queued without waiting, unbounded) and a one-shot reply channel (one value,
// one waiter).
//
// Dropping an end closes it: a value sent to a gone receiver is dropped at once (with any
// reply sender it carries, which closes that reply channel), and a waiting reply receiver
// wakes as soon as its sender is gone. Deadlines are read through the Clock.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.hpp"

namespace qor {

namespace detail {

template <class T>
struct RequestState {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver = true;
};

template <class T>
struct ReplyState {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender = true;
    bool receiver = true;
};

// Marks the receiving end gone. What it still held is destroyed after the unlock: it may
// carry reply senders, which lock their own channels.
template <class State, class Held>
void leave_receiving_end(State& state, Held& held) {
    Held dropped;
    std::lock_guard lock(state.mutex);
    state.receiver = false;
    std::swap(dropped, held);
}

}  // namespace detail

template <class T>
class RequestReceiver;

template <class T>
class RequestSender {
public:
    // Queues the value; false (and the value is dropped) when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver) {
                state_->queue.push_back(std::move(value));
                return true;
            }
        }
        return false;
    }

private:
    template <class U>
    friend std::pair<RequestSender<U>, RequestReceiver<U>> make_request_channel();

    explicit RequestSender(std::shared_ptr<detail::RequestState<T>> state)
        : state_(std::move(state)) {}

    std::shared_ptr<detail::RequestState<T>> state_;
};

template <class T>
class RequestReceiver {
public:
    RequestReceiver(RequestReceiver&&) noexcept = default;
    RequestReceiver& operator=(RequestReceiver&& other) noexcept {
        RequestReceiver gone(std::move(*this));
        state_ = std::move(other.state_);
        return *this;
    }
    ~RequestReceiver() {
        if (state_) detail::leave_receiving_end(*state_, state_->queue);
    }

    // The oldest waiting value, without blocking.
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        return pop();
    }

private:
    template <class U>
    friend std::pair<RequestSender<U>, RequestReceiver<U>> make_request_channel();

    explicit RequestReceiver(std::shared_ptr<detail::RequestState<T>> state)
        : state_(std::move(state)) {}

    std::optional<T> pop() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return value;
    }

    std::shared_ptr<detail::RequestState<T>> state_;
};

template <class T>
std::pair<RequestSender<T>, RequestReceiver<T>> make_request_channel() {
    auto state = std::make_shared<detail::RequestState<T>>();
    return {RequestSender<T>(state), RequestReceiver<T>(state)};
}

// Why a reply did not come.
enum class ReplyError {
    Closed,    // the sender was dropped without sending
    TimedOut,  // the deadline came first
};

template <class T>
class ReplyReceiver;

template <class T>
class ReplySender {
public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        ReplySender gone(std::move(*this));
        state_ = std::move(other.state_);
        return *this;
    }
    ~ReplySender() { close(); }

    // Delivers the one value and spends the sender; false when the receiver is gone (or
    // the sender was already spent).
    bool send(T value) {
        if (!state_) return false;
        bool delivered = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver) {
                state_->value.emplace(std::move(value));
                delivered = true;
            }
        }
        close();
        return delivered;
    }

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply_channel();

    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender = false;
            state_->cv.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        ReplyReceiver gone(std::move(*this));
        state_ = std::move(other.state_);
        return *this;
    }
    ~ReplyReceiver() {
        if (state_) detail::leave_receiving_end(*state_, state_->value);
    }

    // The value, or Closed as soon as the sender is dropped, or TimedOut at the deadline.
    std::expected<T, ReplyError> receive_until(Clock& clock, Clock::TimePoint deadline) {
        std::unique_lock lock(state_->mutex);
        clock.wait_until(lock, state_->cv, deadline, [&] { return ready(); });
        return take(ReplyError::TimedOut);
    }

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply_channel();

    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state)
        : state_(std::move(state)) {}

    bool ready() const { return state_->value.has_value() || !state_->sender; }

    std::expected<T, ReplyError> take(ReplyError otherwise) {
        if (state_->value) {
            std::expected<T, ReplyError> value(std::move(*state_->value));
            state_->value.reset();
            return value;
        }
        return std::unexpected(state_->sender ? otherwise : ReplyError::Closed);
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace qor
