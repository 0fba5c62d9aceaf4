// dispatch_command for set_channel_volume, from the arguments to the queued write. Target:
// under 5 µs per call.
//
// The session runs on 127.0.99.1 and serves 127.0.99.2, where nothing answers: on a clock
// that never moves the amplifier stays registered while it waits for its first state, so
// every write passes the checks and joins the worker's queue (merged with the one before).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace {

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
        auto connected = qor::dispatch_command(app, active, "connect",
                                               {{"localIp", "127.0.99.1"}, {"deviceIp", "127.0.99.2"}});
        if (!connected) {
            std::fprintf(stderr, "connect: %s\n", connected.error().c_str());
            return;
        }
        for (int i = 0; i < 2000 && !ready; ++i) {
            ready = active.guarded()
                        .with([](qor::SessionState& s) {
                            return s.session && s.session->registry().contains(0x7F006302);
                        })
                        .value_or(false);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ready) std::fprintf(stderr, "the amplifier was never registered\n");
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void DispatchSetChannelVolume(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no session");
        return;
    }
    const nlohmann::json args = {{"channel", 1}, {"db", -3.5}};
    for (auto _ : state) {
        auto result = qor::dispatch_command(r.app, r.active, "set_channel_volume", args);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(DispatchSetChannelVolume);

// The same from the request's text, as a bridge receives it.
void ParseAndDispatchSetChannelVolume(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no session");
        return;
    }
    constexpr std::string_view text = R"({"channel":1,"db":-3.5,"deviceIp":"127.0.99.2"})";
    for (auto _ : state) {
        auto result = qor::dispatch_command(r.app, r.active, "set_channel_volume", nlohmann::json::parse(text));
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(ParseAndDispatchSetChannelVolume);

}  // namespace
