// Backup, clone and restore end to end through the commands, against simulated amplifiers
// on loopback: backup_amp of the source, prepare_clone onto the target (its safety backup),
// restore_clone (the upload of 273 parts, the pause before the read-back, the read-back).
// Prints each step's time and the restore's against the pauses the protocol mandates:
// 50 ms after the opening part and 100 ms after each of the 271 parts after it, 27.15 s,
// plus the 1.5 s before the read-back. Target: within 1.05 times.
//
// Runs once against the simulator in this process and once against the amp-sim program in
// a process of its own. Addresses: 127.0.97.0/24 and 127.0.96.0/24 (the benchmark's in the
// table of test networks); files in a temporary HOME.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

constexpr double kUploadPauses = 0.050 + 271 * 0.100;  // seconds
constexpr double kReadBackPause = 1.5;

// The last "amp:restore" event's time and the connected amplifiers.
class StepSink final : public qor::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        if (name == qor::kEventRestore) {
            std::lock_guard lock(mutex_);
            last_restore_ = Steady::now();
            ++restores_;
        } else if (name == qor::kEventStatus && payload.starts_with(R"({"state":"connected")")) {
            connected.fetch_add(1);
        }
    }
    std::pair<Steady::time_point, int> last_restore() {
        std::lock_guard lock(mutex_);
        return {last_restore_, restores_};
    }

    std::atomic<int> connected{0};

private:
    std::mutex mutex_;
    Steady::time_point last_restore_{};
    int restores_ = 0;
};

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Connects source and target through a session on local, then backs up, clones and
// restores; reports through the benchmark's counters and one line.
void clone_round(benchmark::State& state, const std::string& local, const std::string& source,
                 const std::string& target, const char* simulator) {
    bench::TempHome home;
    StepSink sink;
    qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    auto run = [&](std::string_view name, const json& args) {
        auto result = qor::dispatch_command(app, active, name, args);
        if (!result) state.SkipWithError(fmt::format("{}: {}", name, result.error()).c_str());
        return result.has_value();
    };
    for (const std::string& ip : {source, target}) {
        if (!run("connect", {{"localIp", local}, {"deviceIp", ip}})) return;
    }
    const auto limit = Steady::now() + 5s;
    while (sink.connected.load() < 2 && Steady::now() < limit) std::this_thread::sleep_for(1ms);
    if (sink.connected.load() < 2) {
        state.SkipWithError("the amplifiers did not connect");
        return;
    }

    for (auto _ : state) {
        auto start = Steady::now();
        if (!run("backup_amp", {{"deviceIp", source}, {"name", "Source"}})) return;
        const double backup = seconds_since(start);

        start = Steady::now();
        if (!run("prepare_clone",
                 {{"deviceIp", target}, {"source", "Source"}, {"name", "Before"}})) {
            return;
        }
        const double prepare = seconds_since(start);

        start = Steady::now();
        if (!run("restore_clone", {{"deviceIp", target}})) return;
        const double restore = seconds_since(start);
        const auto [last_part, parts] = sink.last_restore();
        const double upload = std::chrono::duration<double>(last_part - start).count();

        const double upload_ratio = upload / kUploadPauses;
        const double restore_ratio = restore / (kUploadPauses + kReadBackPause);
        state.counters["backup_s"] = backup;
        state.counters["prepare_s"] = prepare;
        state.counters["upload_s"] = upload;
        state.counters["restore_s"] = restore;
        state.counters["upload_ratio"] = upload_ratio;
        state.counters["restore_ratio"] = restore_ratio;
        std::printf(
            "clone (%s): backup %.3f s, prepare_clone %.3f s, restore_clone %.3f s "
            "(%.3f times %.2f s of mandated pauses; target 1.05), of it the upload of %d parts "
            "%.3f s (%.3f times %.2f s)\n",
            simulator, backup, prepare, restore, restore_ratio, kUploadPauses + kReadBackPause,
            parts, upload, upload_ratio, kUploadPauses);
    }
}

constexpr qor::test::TestNet kNets = qor::test::test_net("bench_clone");
constexpr std::size_t kProgramNet = 0;    // 127.0.96.0/24
constexpr std::size_t kInProcessNet = 1;  // 127.0.97.0/24

void CloneInProcess(benchmark::State& state) {
    auto sim = bench::start_simulators(kNets, 2, kInProcessNet);
    if (!sim) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    clone_round(state, kNets.text(1, kInProcessNet), kNets.text(2, kInProcessNet),
                kNets.text(3, kInProcessNet), "simulator in process");
}
BENCHMARK(CloneInProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void CloneAmpSimProgram(benchmark::State& state) {
    bench::SimProcess sim({kNets.text(2, kProgramNet), kNets.text(3, kProgramNet)});
    if (!sim.ready()) {
        state.SkipWithError("amp-sim did not start");
        return;
    }
    clone_round(state, kNets.text(1, kProgramNet), kNets.text(2, kProgramNet),
                kNets.text(3, kProgramNet), "amp-sim program");
}
BENCHMARK(CloneAmpSimProgram)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
