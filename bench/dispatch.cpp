// dispatch_command for set_channel_volume, from the arguments to the queued write. Target:
// under 5 µs per call.
//
// The session runs on 127.0.99.1 and serves 127.0.99.2, where nothing answers: on a clock
// that never moves the amplifier stays registered while it waits for its first state, so
// every write passes the checks and joins the worker's queue (merged with the one before).
//
// To the wire: the same command against a simulated amplifier on 127.0.95.2, from the call
// to the datagram's arrival there, 40 ms after the write before so that no spacing applies.
// Target: median under 1 ms.
//
// "sessions" with 64 connected amplifiers, from the call to the reply text the window or a
// tablet sends; prints its bytes. The subnets are the benchmark's in the table of test
// networks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp_sim/sim.hpp"
#include "commands/command_result.hpp"
#include "commands/dispatcher.hpp"
#include "session_state.hpp"
#include "support.hpp"

namespace {

constexpr qor::test::TestNet kQueued = qor::test::test_net("bench_dispatch");
constexpr qor::test::TestNet kToWire = qor::test::test_net("bench_dispatch DispatchToWire");
constexpr qor::test::TestNet kSessions = qor::test::test_net("bench_dispatch Sessions64");

class QuietSink final : public qor::EventSink {
public:
    void emit(std::string_view, std::string_view) override {}
};

struct Rig {
    QuietSink sink;
    qor::ManualClock clock;
    qor::AppHandle app{.events = sink, .clock = clock};
    qor::ActiveSession active;
    bool ready = false;

    Rig() {
        auto connected = qor::dispatch_command(
            app, active, "connect", {{"localIp", kQueued.text(1)}, {"deviceIp", kQueued.text(2)}});
        if (!connected) {
            std::fprintf(stderr, "connect: %s\n", connected.error().c_str());
            return;
        }
        for (int i = 0; i < 2000 && !ready; ++i) {
            ready = qor::test::with_state(active, [](qor::SessionState& s) {
                        return s.session && s.session->registry().contains(kQueued.ip(2));
                    }).value_or(false);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ready) std::fprintf(stderr, "the amplifier was never registered\n");
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// set_channel_volume with the arguments `args()` gives on each turn, on the rig's session.
template <class Args>
void dispatch_set_channel_volume(benchmark::State& state, Args&& args) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        auto result = qor::dispatch_command(r.app, r.active, "set_channel_volume", args());
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void DispatchSetChannelVolume(benchmark::State& state) {
    const nlohmann::json args = {{"channel", 1}, {"db", -3.5}};
    dispatch_set_channel_volume(state, [&]() -> const nlohmann::json& { return args; });
}
BENCHMARK(DispatchSetChannelVolume);

// The same from the request's text, as a bridge receives it.
void ParseAndDispatchSetChannelVolume(benchmark::State& state) {
    const std::string text =
        fmt::format(R"({{"channel":1,"db":-3.5,"deviceIp":"{}"}})", kQueued.text(2));
    dispatch_set_channel_volume(state, [&] { return nlohmann::json::parse(text); });
}
BENCHMARK(ParseAndDispatchSetChannelVolume);

void DispatchToWire(benchmark::State& state) {
    using Steady = std::chrono::steady_clock;
    QuietSink sink;
    qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    amp_sim::SimConfig config{.amps = {{.address = kToWire.text(2)}}, .search_listener = false};
    auto sim = amp_sim::Simulator::start(std::move(config));
    if (!sim) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    amp_sim::Recorder& recorder = (*sim)->amp(0).recorder();
    auto connected = qor::dispatch_command(
        app, active, "connect", {{"localIp", kToWire.text(1)}, {"deviceIp", kToWire.text(2)}});
    if (!connected) {
        state.SkipWithError(connected.error().c_str());
        return;
    }
    // Connected: the first write goes through.
    const nlohmann::json args = {{"channel", 1}, {"db", -3.5}, {"deviceIp", kToWire.text(2)}};
    for (int i = 0; i < 3000 && recorder.count(0x0109) == 0; ++i) {
        (void)qor::dispatch_command(app, active, "set_channel_volume", args);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (recorder.count(0x0109) == 0) {
        state.SkipWithError("the amplifier did not connect");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const std::size_t before = recorder.count(0x0109);
        const auto start = Steady::now();
        auto result = qor::dispatch_command(app, active, "set_channel_volume", args);
        if (!result || !recorder.wait_for(0x0109, before + 1, std::chrono::seconds(2))) {
            state.SkipWithError(result ? "the write did not arrive" : result.error().c_str());
            return;
        }
        // The simulator's time of arrival, taken as its poll() wakes.
        const auto arrived = recorder.messages(0x0109).back().time;
        const double took = std::chrono::duration<double, std::micro>(arrived - start).count();
        micros.push_back(took);
        state.SetIterationTime(took * 1e-6);
    }
    state.counters["median_us"] = bench::quantile(micros, 0.5);
    state.counters["p99_us"] = bench::quantile(micros, 0.99);
    state.counters["max_us"] = bench::quantile(micros, 1.0);
    std::printf(
        "dispatch to the wire: median %.0f us, p99 %.0f us, max %.0f us over %zu writes "
        "(target median < 1000 us)\n",
        bench::quantile(micros, 0.5), bench::quantile(micros, 0.99), bench::quantile(micros, 1.0),
        micros.size());
}
BENCHMARK(DispatchToWire)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

void Sessions64(benchmark::State& state) {
    constexpr int kAmps = 64;
    QuietSink sink;
    qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    auto sim = bench::start_simulators(kSessions, kAmps);
    if (!sim) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    for (int i = 0; i < kAmps; ++i) {
        auto connected =
            qor::dispatch_command(app, active, "connect",
                                  {{"localIp", kSessions.text(1)},
                                   {"deviceIp", kSessions.text(static_cast<std::uint8_t>(2 + i))}});
        if (!connected) {
            state.SkipWithError(connected.error().c_str());
            return;
        }
    }
    std::size_t rows = 0;
    for (int i = 0; i < 500 && rows < kAmps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto listed = qor::dispatch_command(app, active, "sessions", nullptr);
        rows = listed ? nlohmann::json::parse(qor::command_reply_text(*listed))["ok"].size() : 0;
    }
    if (rows < kAmps) {
        state.SkipWithError("not every amplifier delivered its state");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto listed = qor::dispatch_command(app, active, "sessions", nullptr);
        const std::string reply = qor::command_reply_text(listed);
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    std::printf("sessions at %d amplifiers: %zu bytes a reply\n", kAmps, bytes);
    (void)qor::test::with_state(active, qor::stop_recorded_session);
}
BENCHMARK(Sessions64)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
