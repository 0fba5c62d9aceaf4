// A session on 127.0.k.1 against simulated amplifiers on 127.0.k.2, 127.0.k.3, ..., with a
// manual clock and a recording sink. Each test takes its own k from the table of test
// networks (own_net()), so tests run in parallel.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/own_net.hpp"
#include "../support/patience.hpp"
#include "../support/recording_sink.hpp"
#include "../support/sim_amps.hpp"
#include "amp_sim/sim.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "session/session.hpp"

namespace qor::test {

using namespace std::chrono_literals;

constexpr std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

inline std::string status_text(std::string_view state, std::string_view ip,
                               std::optional<std::string_view> message = std::nullopt) {
    return fmt::format(R"({{"state":"{}","message":{},"device_ip":"{}"}})", state,
                       message ? fmt::format("\"{}\"", *message) : std::string("null"), ip);
}

// Waits until the worker has finished `n` more supervision passes than now, so that a
// pass began after the call: the clock's latest time and every request sent before are
// seen by then.
inline void await_passes(const SessionHandle& session, std::uint64_t n = 2) {
    const std::uint64_t target = session.counters().passes.load() + n;
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (session.counters().passes.load() < target && !session.finished()) {
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the worker made no progress: pass "
                          << session.counters().passes.load() << ", waited for " << target;
            return;
        }
        std::this_thread::sleep_for(200us);
    }
}

// Records every event; throws for the names in `refuse`, as a failing shell would.
class RefusingSink final : public EventSink {
public:
    explicit RefusingSink(RecordingSink& record) : record_(record) {}
    void emit(std::string_view name, std::string_view payload) override {
        if (refuse == name) throw std::runtime_error("Fenster geschlossen");
        record_.emit(name, payload);
    }
    std::string refuse;

private:
    RecordingSink& record_;
};

// A plain UDP peer on its own loopback address, standing in for a stranger on the network.
class RawPeer {
public:
    explicit RawPeer(std::uint32_t ip) : socket_(*UdpSocket::bind(ip, 0)) {}

    void send(std::uint32_t ip, amp::ByteView datagram) {
        ASSERT_TRUE(socket_.send_to(ip, kProgramPort, datagram));
    }
    // The next datagram within the patience, or nothing.
    std::optional<amp::Bytes> receive() {
        std::array<std::uint8_t, 1500> buffer{};
        const auto limit = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < limit) {
            auto got = socket_.receive(buffer, 20ms);
            if (got && *got) return amp::Bytes(buffer.begin(), buffer.begin() + (*got)->size);
        }
        return std::nullopt;
    }

private:
    UdpSocket socket_;
};

class SimSession {
public:
    // Amplifiers 127.0.k.2 .. 127.0.k.(amps + 1); `configure` may change their configs.
    // `refuse`: an event name the sink throws for.
    explicit SimSession(std::uint8_t k, std::size_t amps = 1,
                        const std::function<void(std::vector<amp_sim::AmpConfig>&)>& configure = {},
                        std::string refuse = {})
        : k_(k) {
        front.refuse = std::move(refuse);
        sim_ = start_sim_amps(k, amps, configure);
        if (!sim_) return;
        auto session = SessionHandle::start(front, local(), clock);
        if (!session) {
            ADD_FAILURE() << session.error();
            return;
        }
        session_.emplace(std::move(*session));
    }

    ~SimSession() {
        if (session_) session_->stop();
        if (sim_) sim_->stop();
    }

    std::uint32_t local() const { return ipv4(127, 0, k_, 1); }
    std::uint32_t amp_ip(std::size_t i = 0) const {
        return ipv4(127, 0, k_, static_cast<std::uint8_t>(i + 2));
    }
    std::string amp_text(std::size_t i = 0) const { return fmt::format("127.0.{}.{}", k_, i + 2); }

    SessionHandle& session() { return *session_; }
    amp_sim::SimAmp& amp(std::size_t i = 0) { return sim_->amp(i); }
    amp_sim::Simulator& sim() { return *sim_; }
    bool ready() const { return sim_ && session_; }

    void send(SessionRequest request) { ASSERT_TRUE(session_->send(std::move(request))); }

    // Connects amplifier i and waits for its "connected", then until the follow-up request
    // has been acknowledged and that acknowledgement taken in, so nothing of the handshake
    // is still under way when the test moves the clock.
    void connect(std::size_t i = 0) {
        const std::size_t before = count("amp:status");
        send(SessionRequest::Connect{amp_ip(i)});
        ASSERT_TRUE(sink.wait_for("amp:status", before + 1, kPatience));
        ASSERT_EQ(sink.payloads("amp:status").back(), status_text("connected", amp_text(i)));
        ASSERT_TRUE(amp(i).recorder().wait_for(0x031B, 1, kPatience));
        await_passes(*session_);
    }

    std::size_t count(std::string_view event) const { return sink.payloads(event).size(); }

    // Advances the clock, lets the worker act on it and the amplifiers answer what it sent.
    void advance(Clock::Duration step) {
        clock.advance(step);
        await_passes(*session_);
        if (!sim_->settle(kPatience)) ADD_FAILURE() << "the simulated amplifiers did not settle";
    }

    ManualClock clock;
    RecordingSink sink;
    RefusingSink front{sink};  // what the session emits to

private:
    std::uint8_t k_;
    std::unique_ptr<amp_sim::Simulator> sim_;
    std::optional<SessionHandle> session_;
};

}  // namespace qor::test
