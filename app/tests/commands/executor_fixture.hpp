// The command executor in front of simulated amplifiers: an ActiveSession, an AppHandle
// with a manual clock and a recording sink, and amplifiers on 127.0.k.2, 127.0.k.3, ...;
// the program's local address is 127.0.k.1. Each test takes its own k from the table of
// test networks (own_net()), so tests run in parallel.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../session/sim_session.hpp"  // kPatience, status_text
#include "../support/own_net.hpp"
#include "../support/recording_sink.hpp"
#include "../support/session_state.hpp"
#include "../support/sim_amps.hpp"
#include "amp_sim/sim.hpp"
#include "commands/active_session.hpp"
#include "commands/dispatcher.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"

namespace qor::test {

using namespace std::chrono_literals;
using nlohmann::json;

// The codes a session sends by itself: identification, poll, state requests.
inline bool own_request(std::uint16_t code) {
    return code == 0x0200 || code == 0x0206 || code == 0x021B || code == 0x031B;
}

// Codes of every message but the session's own requests: what commands sent.
inline std::vector<std::uint16_t> command_codes(const amp_sim::Recorder& recorder) {
    std::vector<std::uint16_t> codes;
    for (const auto& received : recorder.messages()) {
        if (!own_request(received.message.code)) codes.push_back(received.message.code);
    }
    return codes;
}

// A command that is refused, for tables: its arguments and the error text it answers.
struct Refusal {
    const char* name;
    const char* command;
    json args;
    std::string text;
};

class Executor {
public:
    // Amplifiers 127.0.k.2 .. 127.0.k.(amps + 1); `configure` may change their configs.
    explicit Executor(std::uint8_t k, std::size_t amps = 1,
                      const std::function<void(std::vector<amp_sim::AmpConfig>&)>& configure = {})
        : k_(k) {
        if (amps > 0) sim_ = start_sim_amps(k, amps, configure);
    }

    ~Executor() {
        // The session first: its worker emits into the sink and reads the clock.
        (void)with_state(active, stop_recorded_session);
        if (sim_) sim_->stop();
    }

    bool ready() const { return sim_ != nullptr; }

    // A listing that comes as JSON text is read back into a tree.
    CommandResult run(std::string_view name, const json& args = nullptr) {
        auto result = dispatch_command(app, active, name, args);
        if (result) *result = result_tree(*result);
        return result;
    }

    std::string local_text() const { return fmt::format("127.0.{}.1", k_); }
    std::string amp_text(std::size_t i = 0) const { return sim_->amp(i).address(); }
    amp_sim::SimAmp& amp(std::size_t i = 0) { return sim_->amp(i); }

    // "connect" to amplifier i and wait for its "connected" (a replaced session may report
    // its amplifiers "disconnected" first).
    void connect(std::size_t i = 0) {
        const std::size_t before = sink.events().size();
        auto result = run("connect", {{"localIp", local_text()}, {"deviceIp", amp_text(i)}});
        ASSERT_TRUE(result) << result.error();
        const RecordingSink::Event connected{"amp:status", status_text("connected", amp_text(i))};
        ASSERT_TRUE(sink.wait_until(
            [&](const auto& events) {
                return std::find(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                                 connected) != events.end();
            },
            kPatience));
    }

    // Advances the clock by `step`, lets the worker finish two passes on the new time and
    // the amplifiers answer what it sent.
    void advance(Clock::Duration step) {
        clock.advance(step);
        const SessionCounters* counters = session_counters();
        if (!counters) return;
        const std::uint64_t target = counters->passes.load() + 2;
        const auto limit = std::chrono::steady_clock::now() + kPatience;
        while (counters->passes.load() < target && !counters->finished.load()) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the worker made no progress: pass " << counters->passes.load()
                              << ", waited for " << target;
                return;
            }
            std::this_thread::sleep_for(200us);
        }
        if (sim_ && !sim_->settle(kPatience)) {
            ADD_FAILURE() << "the simulated amplifiers did not settle";
        }
    }

    // Silences amplifier i, moves the clock past the silence limit and waits for the status
    // that reports the drop. A reply it sent just before falling silent is taken in first, so
    // it cannot renew the link afterwards.
    testing::AssertionResult drop_out(std::size_t i = 0) {
        const std::size_t before = sink.payloads("amp:status").size();
        amp(i).set_mode(amp_sim::Mode::silent);
        advance(100ms);
        advance(3600ms);
        return sink.wait_for("amp:status", before + 1, kPatience);
    }

    // Moves the clock in write-spacing steps until amplifier i has received `datagram`.
    bool wait_for_datagram(const amp::Bytes& datagram, std::size_t i = 0) {
        auto& recorder = amp(i).recorder();
        const auto limit = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < limit) {
            advance(25ms);
            const auto seen = recorder.datagrams();
            if (std::ranges::any_of(seen, [&](const auto& d) { return d.bytes == datagram; })) {
                return true;
            }
        }
        return false;
    }

    bool has_session() {
        return with_state(active, [](SessionState& s) { return s.session.has_value(); })
            .value_or(false);
    }

    ManualClock clock;
    RecordingSink sink;
    AppHandle app{.events = sink, .clock = clock};
    ActiveSession active;

private:
    const SessionCounters* session_counters() {
        auto found = with_state(active, [](SessionState& s) -> const SessionCounters* {
            return s.session ? &s.session->counters() : nullptr;
        });
        return found.value_or(nullptr);
    }

    std::uint8_t k_;
    std::unique_ptr<amp_sim::Simulator> sim_;
};

// Each case answers `prefix` and its text as the error, and nothing else.
inline void expect_refusals(Executor& x, std::span<const Refusal> cases,
                            std::string_view prefix = "") {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x.run(c.command, c.args), command_error(std::string(prefix) + c.text));
    }
}

}  // namespace qor::test
