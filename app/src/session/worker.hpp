// The session worker: one thread that owns the UDP socket of one local address and serves
// every amplifier reached through it. Each turn of its loop: stop check, requests, one
// receive of at most 5 ms, then (when the turn went on, or 5 ms after the last one) the
// supervision pass with its writes, state refreshes, polls, jobs and time-outs. A new
// request or the stop flag ends the receive's wait at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "amp/frame.hpp"
#include "network/udp_socket.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/texts.hpp"
#include "platform/wakeup.hpp"
#include "session/registry.hpp"
#include "session/request.hpp"

namespace qor {

inline constexpr std::chrono::seconds kFirstStateWait{2};  // more: dropped
inline constexpr std::chrono::milliseconds kWriteSpacing{25};
inline constexpr std::chrono::seconds kWriteConfirmDelay{1};  // WRITE_CONFIRM_DELAY
inline constexpr std::chrono::milliseconds kSilenceLimit{3500};
inline constexpr std::chrono::milliseconds kPollInterval{50};
inline constexpr std::chrono::milliseconds kUnansweredPoll{300};
inline constexpr std::chrono::milliseconds kSupervisionInterval{5};

// Counters the worker keeps for tests and the load benchmark.
struct SessionCounters {
    std::atomic<std::uint64_t> turns{0};
    std::atomic<std::uint64_t> passes{0};  // supervision passes finished
    std::atomic<bool> finished{false};     // the worker's last act
};

// Everything the worker thread receives, moved into it.
struct SessionParts {
    EventSink& sink;
    Clock& clock;
    UdpSocket socket;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    RequestReceiver<SessionRequest> requests;
    std::shared_ptr<const Wakeup> wakeup;  // raised after each request and the stop flag
    std::shared_ptr<AmpRegistry> registry;
    std::shared_ptr<SessionCounters> counters;
};

// The thread body: run_session, then everything is released (the socket closed) and
// counters->finished is set.
void session_thread_main(SessionParts parts);

// The loop; returns when the session ends (stop flag, or the socket unusable), after every
// served amplifier was removed from the registry and got its "amp:status".
void run_session(SessionParts& parts);

// The message as one datagram to ip:45455. Errors: the protocol text when it does not
// encode, the system's text when the send fails.
Outcome<void> send_to_amp(UdpSocket& socket, std::uint32_t ip, const amp::AmpMessage& message);

// "amp:status" {state, message, device_ip}; a failure to emit is ignored.
void emit_amp_status(EventSink& sink, std::uint32_t ip, std::string_view state,
                     std::optional<std::string> message = std::nullopt);

void remove_from_registry(AmpRegistry& registry, std::uint32_t ip);

// Hands an event to the sink; an exception from it becomes its text.
Outcome<void> hand_to_sink(EventSink& sink, std::string_view name, std::string_view payload);

}  // namespace qor
