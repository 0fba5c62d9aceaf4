// FIR uploads end to end through set_output_fir against a simulated amplifier in this
// process, on the real clock.
//
// FirUploadClean: one clean upload of one output's filter (five acknowledged datagrams and
// what follows them before the answer), as milliseconds per upload.
//
// FirUploadStaleAck: how often an upload answers ok for a filter the amplifier lacks. Each
// run uploads a filter A whose datagram 3 has its first acknowledgement held back, then a
// filter B whose datagram 3 is lost once, and lets the held acknowledgement of A's datagram
// 3 arrive 50..950 ms after that loss, before the upload would resend it. Prints how many
// runs answered ok with B in the amplifier, ok without it (the fault; target 0), or an
// error.
//
// Addresses: 127.0.67.0/24 and 127.0.68.0/24 (the benchmark's in the table of test
// networks); files in a temporary HOME.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "amp/fir.hpp"
#include "amp/frame.hpp"
#include "commands/clone_commands.hpp"
#include "commands/dispatcher.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr qor::test::TestNet kNets = qor::test::test_net("bench_fir_upload");
constexpr std::uint8_t kChannel = 1;

class ConnectedSink final : public qor::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        if (name == qor::kEventStatus && payload.starts_with(R"({"state":"connected")")) {
            connected.fetch_add(1);
        }
    }
    std::atomic<int> connected{0};
};

// A program session on host 1 of the subnet, connected to the amplifier on host 2.
struct Rig {
    explicit Rig(std::size_t subnet) : subnet(subnet) {}

    bool connect(benchmark::State& state) {
        sim = bench::start_simulators(kNets, 1, subnet);
        if (!sim) {
            state.SkipWithError(sim.error().c_str());
            return false;
        }
        auto result = qor::dispatch_command(
            app, active, "connect",
            {{"localIp", kNets.text(1, subnet)}, {"deviceIp", kNets.text(2, subnet)}});
        if (!result) {
            state.SkipWithError(fmt::format("connect: {}", result.error()).c_str());
            return false;
        }
        const auto limit = Steady::now() + 5s;
        while (sink.connected.load() < 1 && Steady::now() < limit) std::this_thread::sleep_for(1ms);
        if (sink.connected.load() < 1) state.SkipWithError("the amplifier did not connect");
        return sink.connected.load() == 1;
    }

    qor::CommandResult upload(const std::vector<float>& taps) {
        return qor::set_output_fir(app, active, kNets.text(2, subnet), {kChannel, "Bench", taps});
    }

    amp_sim::SimAmp& amp() { return (*sim)->amp(0); }

    std::size_t subnet;
    bench::TempHome home;
    ConnectedSink sink;
    qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    qor::Outcome<std::unique_ptr<amp_sim::Simulator>> sim = std::unexpected(std::string());
};

// 512 taps, different for each seed in every datagram of the upload.
std::vector<float> taps_of(int seed) {
    std::vector<float> taps(amp::kFirTaps);
    for (std::size_t i = 0; i < taps.size(); ++i) {
        taps[i] = static_cast<float>(seed) + static_cast<float>(i) / 1024.0f;
    }
    return taps;
}

// The datagrams of the upload of these taps, as set_output_fir sends them.
std::vector<amp::Bytes> datagrams_of(const std::vector<float>& taps) {
    return amp::encode_segmented(*amp::fir_upload_message(kChannel, "Bench", taps)).value();
}

// True for the first arrival of exactly this datagram.
std::function<bool(const amp_sim::Datagram&)> first_arrival_of(amp::Bytes datagram) {
    auto seen = std::make_shared<std::atomic<bool>>(false);
    return [=](const amp_sim::Datagram& d) { return d.bytes == datagram && !seen->exchange(true); };
}

void FirUploadClean(benchmark::State& state) {
    Rig rig(0);
    if (!rig.connect(state)) return;
    int seed = 0;
    for (auto _ : state) {
        if (auto result = rig.upload(taps_of(++seed)); !result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
    }
}
BENCHMARK(FirUploadClean)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void FirUploadStaleAck(benchmark::State& state) {
    Rig rig(1);
    if (!rig.connect(state)) return;
    constexpr int kRuns = 20;
    int whole = 0;
    int wrong_ok = 0;
    int errors = 0;
    std::string last_error;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const auto a = taps_of(2 * run + 1);
            const auto b = taps_of(2 * run + 2);
            amp_sim::Faults faults;
            faults.hold_ack_if = first_arrival_of(datagrams_of(a)[2]);
            faults.lose_if = first_arrival_of(datagrams_of(b)[2]);
            rig.amp().set_faults(faults);
            if (auto result = rig.upload(a); !result) {
                state.SkipWithError(fmt::format("upload A: {}", result.error()).c_str());
                return;
            }
            const auto delay = std::chrono::milliseconds(50 + 900 * run / kRuns);
            const std::size_t lost_before = rig.amp().stats().datagrams_lost;
            std::thread release([&] {
                const auto limit = Steady::now() + 5s;
                while (rig.amp().stats().datagrams_lost == lost_before && Steady::now() < limit) {
                    std::this_thread::sleep_for(1ms);
                }
                std::this_thread::sleep_for(delay);
                rig.amp().send_held_acks();
            });
            const auto result = rig.upload(b);
            release.join();
            (void)(*rig.sim)->settle(1s);
            const amp::Bytes wanted = amp::fir_upload_message(kChannel, "Bench", b)->payload;
            if (!result) {
                ++errors;
                last_error = result.error();
            } else if (rig.amp().fir_block(kChannel) == wanted) {
                ++whole;
            } else {
                ++wrong_ok;
            }
            rig.amp().set_faults({});
        }
    }
    state.counters["wrong_ok"] = wrong_ok;
    state.counters["whole"] = whole;
    state.counters["errors"] = errors;
    fmt::print(
        "stale ack + lost datagram 3: {} of {} runs answered ok for a filter the amplifier "
        "lacks (target 0), {} ok with it, {} errors{}{}\n",
        wrong_ok, kRuns, whole, errors, errors ? ", the last: " : "", last_error);
}
BENCHMARK(FirUploadStaleAck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
