// The tablets' WebSocket on loopback: a request's round trip over "/ws", and the event
// fan-out to 20 tablets at 1 000 events per second. Targets: a round trip under 1 ms
// median; no event lost for tablets that keep up.
//
// The round trip runs twice: once with a stand-in executor that answers null, once with the
// real one answering "sessions" for 64 connected simulated amplifiers (127.0.92.0/24, the
// benchmark's subnet in the table of test networks).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "platform/event_sink.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"
#include "support.hpp"

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

using RunRequest = std::function<qor::CommandResult(const std::string&, const nlohmann::json&)>;

// Does no work for any command, so the plain round trip measures the WebSocket path and the
// request handling rather than a command's own cost.
qor::CommandResult answer_null(const std::string&, const nlohmann::json&) { return nullptr; }

// A running server on a free loopback port, its key file in a folder of its own.
struct Fixture {
    explicit Fixture(RunRequest run = answer_null) {
        // mkdtemp replaces the six X characters in place, so the path has to be a mutable string
        // and is read back from it afterwards. XDG_DATA_HOME is set before the server starts.
        std::string folder = (std::filesystem::temp_directory_path() / "qor-bench-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp");
        data_home = folder;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        // The post callback captures this, so the fixture must stay at one address for as long as
        // the server lives. Port 0 lets the system choose a free port, whose number is read back
        // once start() has succeeded.
        server = qor::bridge_events(
            sink, {.assets = nullptr,
                   .run_remote_request = std::move(run),
                   .post = [this](std::function<void()> job) { return pool.post(std::move(job)); },
                   .port = 0,
                   .address = "127.0.0.1"});
        auto info = server->start();
        if (!info) throw std::runtime_error(info.error());
        key = info->key;
        port = server->port().value_or(0);
    }
    // The server goes first, while its key folder, the pool its jobs are posted to and the sink it
    // was bridged to all still exist. Left to member destruction, it would end only after the
    // folder had been removed.
    ~Fixture() {
        server.reset();
        std::filesystem::remove_all(data_home);
    }

    qor::FanOutSink sink;
    qor::WorkerPool pool;
    std::unique_ptr<qor::RemoteServer> server;
    std::filesystem::path data_home;
    std::string key;
    std::uint16_t port = 0;
};

// A tablet: a WebSocket client whose every wait gives up after 10 s.
struct Tablet {
    Tablet(const Fixture& fixture) : ws(io) {
        net::ip::tcp::resolver resolver(io);
        net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(fixture.port)));
        const auto shaken = within_limit(
            [&](auto done) { ws.async_handshake("127.0.0.1", "/ws?key=" + fixture.key, done); });
        if (shaken) throw std::runtime_error("tablet not admitted: " + shaken.message());
    }
    // The next message, or {"error":...} when none came within the limit.
    std::string read() {
        // async_read appends to the buffer, so without the clear each message would still carry
        // the ones before it.
        buffer.clear();
        const auto read = within_limit([&](auto done) {
            ws.async_read(buffer,
                          [done](const boost::beast::error_code& ec, std::size_t) { done(ec); });
        });
        // Any read failure, a closed connection as well as a time-out, becomes text with this
        // prefix. Both callers look for the prefix and stop reading from that tablet.
        if (read) return fmt::format(R"({{"error":"{}"}})", read.message());
        return boost::beast::buffers_to_string(buffer.data());
    }

    // Runs one operation; a time-out cancels it and reads as timed_out.
    template <class Start>
    boost::beast::error_code within_limit(Start start) {
        // would_block stands for "not finished yet". The handler overwrites it from inside
        // run_for, on this same thread, so no lock is needed.
        boost::beast::error_code result = net::error::would_block;
        start([&result](const boost::beast::error_code& ec) { result = ec; });
        // A context that has run out of work stays stopped, and a second run_for would return at
        // once without the restart.
        io.restart();
        io.run_for(std::chrono::seconds(10));
        if (result != net::error::would_block) return result;
        // The handler holds a reference to the local result. Cancelling and then running the
        // context until it is empty makes the aborted handler fire before this function returns,
        // so it can't write to a dead variable later.
        ws.next_layer().cancel();
        io.restart();
        io.run();
        return net::error::timed_out;
    }

    // Declared before ws, which is constructed from it and must be destroyed before it.
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> ws;
    boost::beast::flat_buffer buffer;
};

// User plus system time of the whole process, so the server, the tablets and the benchmark's own
// threads are counted together.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void round_trips(benchmark::State& state, Fixture& fixture) {
    Tablet tablet(fixture);
    std::vector<double> micros;
    std::uint64_t id = 0;
    for (auto _ : state) {
        // The measured span covers formatting the request, the write, the server's work, the read
        // and the check of the reply.
        const auto start = Clock::now();
        tablet.ws.write(net::buffer(fmt::format(R"({{"id":{},"cmd":"sessions"}})", ++id)));
        const std::string reply = tablet.read();
        if (reply.starts_with(R"({"error")")) {
            state.SkipWithError(reply.c_str());
            return;
        }
        state.counters["reply_bytes"] = static_cast<double>(reply.size());
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Percentiles are picked by index from the sorted samples: with 2000 of them the median is
    // element 1000 and the 99th percentile element 1980.
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}

void BM_RequestRoundTrip(benchmark::State& state) {
    Fixture fixture;
    round_trips(state, fixture);
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(2000)->UseRealTime();

// Counts the amplifiers connected.
class ConnectedSink final : public qor::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        if (name == "amp:status" && payload.starts_with(R"({"state":"connected")")) ++connected;
    }
    // Counts status events, not distinct amplifiers, and never goes down. Atomic so that emit()
    // may run on another thread than the one polling it.
    std::atomic<int> connected{0};
};

void BM_SessionsRoundTrip(benchmark::State& state) {
    constexpr int kAmps = 64;
    constexpr qor::test::TestNet net = qor::test::test_net("bench_ws_fanout");
    auto sim = bench::start_simulators(net, kAmps);
    if (!sim) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    // Amplifier events go here and not to the fixture's sink, so they don't reach the tablet,
    // which takes the next message it reads as its reply.
    ConnectedSink sink;
    qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    // Connects one at a time: amplifier i has host number i + 2 (2 to 65), and the loop goes on
    // once more than i have reported in, or after 3 s. A refused or late one is caught by the
    // total below.
    for (int i = 0; i < kAmps; ++i) {
        auto connected = qor::dispatch_command(
            app, active, "connect",
            {{"localIp", net.text(1)}, {"deviceIp", net.text(static_cast<std::uint8_t>(i + 2))}});
        const auto limit = Clock::now() + std::chrono::seconds(3);
        while (connected && sink.connected.load() <= i && Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (sink.connected.load() < kAmps) {
        state.SkipWithError("not every amplifier connected");
        return;
    }
    // Declared after app and active, which the callback uses by reference, so the server is gone
    // before they are.
    Fixture fixture([&](const std::string& cmd, const nlohmann::json& args) {
        return qor::dispatch_command(app, active, cmd, args);
    });
    round_trips(state, fixture);
}
BENCHMARK(BM_SessionsRoundTrip)->Iterations(2000)->UseRealTime();

void BM_EventFanout(benchmark::State& state) {
    constexpr int kTablets = 20;
    constexpr int kEvents = 1000;  // one second at 1 000 events per second
    Fixture fixture;
    std::vector<std::unique_ptr<Tablet>> tablets;
    for (int i = 0; i < kTablets; ++i) tablets.push_back(std::make_unique<Tablet>(fixture));
    const std::string payload(200, 'x');  // about a heartbeat's size
    for (auto _ : state) {
        std::atomic<long> delivered{0};
        std::vector<std::thread> readers;
        for (auto& tablet : tablets) {
            // Until the last event: a tablet that fell behind still gets the newest.
            readers.emplace_back(
                [&tablet, &delivered, last = fmt::format(R"("n":{},)", kEvents - 1)] {
                    // Each thread reads its own tablet with its own io_context; only the counter
                    // is shared. The loop ends at the event containing "n":999, or at a read
                    // error.
                    for (;;) {
                        const std::string text = tablet->read();
                        if (text.starts_with(R"({"error")")) break;
                        ++delivered;
                        if (text.find(last) != std::string::npos) break;
                    }
                });
        }
        const double cpu_before = cpu_seconds();
        const auto start = Clock::now();
        for (int n = 0; n < kEvents; ++n) {
            // Deadlines are counted from the start, so delays don't add up: event 999 is due at
            // 999 ms, and after a slow emit the following ones go out without a pause until the
            // schedule is met.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * n));
            fixture.sink.emit("amp:heartbeat", fmt::format(R"({{"n":{},"pad":"{}"}})", n, payload));
        }
        for (auto& reader : readers) reader.join();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["delivered"] = static_cast<double>(delivered.load());
        // Expected are 20 × 1000 = 20000 deliveries; a tablet that misses 5 events adds 5 here.
        state.counters["lost"] = static_cast<double>(kTablets * kEvents - delivered.load());
        // Relative to one core, so several busy threads can push it above 100. The wall time runs
        // until the last reader has joined.
        state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu_before) / wall;
    }
}
BENCHMARK(BM_EventFanout)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
