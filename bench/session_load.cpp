// One session serving 64 amplifiers at the 50 ms poll rate for 20 s (QOR_BENCH_SECONDS
// overrides the length). Prints heartbeats per second, the worker's CPU time per second,
// the delay from a heartbeat's arrival to its event and the delay from a write's pacing
// slot to its datagram (median and p99). Targets: worker under 5 % of one core, p99
// heartbeat-to-event under 2 ms.
//
// The amplifiers are connected one at a time, as a user connects them, and, in the second
// run, all at the same instant (64 Dumps of seven datagrams each at once); that run also
// prints how many connected and how long it took until the last did.
//
// Everything runs on 127.0.98.0/24, the benchmark's subnet in the table of test networks:
// the session on .1, 60 simulated amplifiers on .2 to .61 and four probe amplifiers on .62
// to .65, answered by this program itself so that it knows when each heartbeat left (a
// loopback send lands in the receiver's queue at once) and when each write arrived.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "amp_sim/codec.hpp"
#include "amp_sim/device.hpp"
#include "amp_sim/sim.hpp"
#include "session/session.hpp"
#include "support.hpp"
#include "test_networks.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr qor::test::TestNet kSubnet = qor::test::test_net("bench_session_load");
constexpr std::uint32_t kNet = kSubnet.ip(0);  // 127.0.98.0
constexpr std::uint32_t kLocal = kNet | 1;
constexpr int kSimAmps = 60;
constexpr int kProbes = 4;
constexpr std::uint32_t kFirstProbe = kNet | (2 + kSimAmps);

// Heartbeat events of the probes, with the time each was handed over.
class TimingSink final : public qor::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        const auto now = Steady::now();
        if (name == qor::kEventHeartbeat) {
            heartbeats.fetch_add(1, std::memory_order_relaxed);
            // {"device_ip":"127.0.98.NN", ...
            const auto end = payload.find('"', 14);
            const std::string_view ip = payload.substr(14, end - 14);
            const auto dot = ip.rfind('.');
            const int last = std::atoi(std::string(ip.substr(dot + 1)).c_str());
            if (last >= static_cast<int>(kFirstProbe & 0xFF)) {
                std::lock_guard lock(mutex);
                events[last].push_back(now);
            }
        } else if (name == qor::kEventStatus) {
            if (payload.starts_with(R"({"state":"connected")")) {
                connected.fetch_add(1, std::memory_order_relaxed);
            } else if (payload.starts_with(R"({"state":"error")")) {
                errors.fetch_add(1, std::memory_order_relaxed);
                std::fprintf(stderr, "%.*s\n", static_cast<int>(payload.size()), payload.data());
            }
        }
    }

    std::atomic<std::uint64_t> heartbeats{0};
    std::atomic<std::uint64_t> connected{0};
    std::atomic<std::uint64_t> errors{0};
    std::mutex mutex;
    std::map<int, std::vector<Steady::time_point>> events;
};

// A probe's socket on ip:45455. Like the simulator's, it shares the port with the wildcard
// search listeners that simulators elsewhere on the machine may hold.
class ProbeSocket {
public:
    explicit ProbeSocket(std::uint32_t ip) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in at = address(ip, 45455);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        if (!bound_) std::perror("probe");
    }
    ProbeSocket(ProbeSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), bound_(other.bound_) {}
    ~ProbeSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }

    std::optional<qor::Received> receive(std::span<std::uint8_t> buffer) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        return qor::Received{.size = static_cast<std::size_t>(n),
                             .ip = ntohl(from.sin_addr.s_addr),
                             .port = ntohs(from.sin_port)};
    }
    void send_to(std::uint32_t ip, std::uint16_t port, amp_sim::ByteView datagram) {
        const sockaddr_in to = address(ip, port);
        (void)::sendto(fd_, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    static sockaddr_in address(std::uint32_t ip, std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip);
        return a;
    }
    int fd_ = -1;
    bool bound_ = false;
};

// Amplifiers answered here: acknowledgements, the Dump on request, a heartbeat per poll,
// and a record of when each heartbeat left and each setting write arrived.
class Probes {
public:
    Probes() {
        for (int i = 0; i < kProbes; ++i) {
            sockets_.emplace_back(kFirstProbe + static_cast<std::uint32_t>(i));
            if (!sockets_.back().bound()) return;
        }
        dump_ = amp_sim::default_dump("Probe-4x800-000");
        heartbeat_ = amp_sim::default_heartbeat();
        thread_ = std::thread([this] { run(); });
    }
    ~Probes() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ready() const { return sockets_.size() == kProbes && sockets_.back().bound(); }

    std::mutex mutex;
    std::map<int, std::vector<Steady::time_point>> heartbeats_sent;  // by last octet
    std::map<int, std::vector<Steady::time_point>> writes_arrived;

private:
    void run() {
        std::array<std::uint8_t, 1500> buffer{};
        std::vector<amp_sim::Joiner> joiners(kProbes);
        while (!stop_) {
            for (int i = 0; i < kProbes; ++i) {
                auto got = sockets_[i].receive(buffer);
                if (!got) continue;
                const amp_sim::ByteView datagram(buffer.data(), got->size);
                const auto header = amp_sim::read_header(datagram);
                if (!header || header->ack) continue;
                const auto arrived = Steady::now();
                auto ack = amp_sim::ack_for(datagram);
                (void)sockets_[i].send_to(got->ip, got->port, *ack);
                auto message = joiners[i].feed(datagram);
                if (!message) continue;
                const int octet = static_cast<int>((kFirstProbe + i) & 0xFF);
                amp_sim::Message reply{.code = message->code};
                if (message->code == 0x021B) {
                    reply.payload = dump_;
                } else if (message->code == 0x0206) {
                    reply.payload = heartbeat_;
                    std::lock_guard lock(mutex);
                    heartbeats_sent[octet].push_back(Steady::now());
                } else {
                    if (message->code == 0x0109) {
                        std::lock_guard lock(mutex);
                        writes_arrived[octet].push_back(arrived);
                    }
                    continue;
                }
                for (const auto& d : amp_sim::encode_datagrams(reply)) {
                    (void)sockets_[i].send_to(got->ip, got->port, d);
                }
            }
            std::this_thread::sleep_for(50us);
        }
    }

    std::vector<ProbeSocket> sockets_;
    amp_sim::Bytes dump_;
    amp_sim::Bytes heartbeat_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double cpu_seconds(pthread_t thread) {
    clockid_t id{};
    if (pthread_getcpuclockid(thread, &id) != 0) return 0;
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values[at];
}

double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void session_load(benchmark::State& state, bool all_at_once) {
    const char* seconds_text = std::getenv("QOR_BENCH_SECONDS");
    const auto window = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 20);

    // No search listener: the probes bind port 45455 themselves.
    auto sim = bench::start_simulators(kSubnet, kSimAmps);
    if (!sim) {
        state.SkipWithError(sim.error().c_str());
        return;
    }
    Probes probes;
    if (!probes.ready()) {
        state.SkipWithError("probe sockets");
        return;
    }
    TimingSink sink;
    auto session = qor::SessionHandle::start(sink, kLocal);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    constexpr std::uint64_t kAmps = kSimAmps + kProbes;
    const auto connect_start = Steady::now();
    if (all_at_once) {
        for (std::uint32_t i = 0; i < kAmps; ++i)
            session->send(qor::SessionRequest::Connect{kNet | (i + 2)});
        // Each one is connected, or dropped after its 2 s for the first state.
        while (sink.connected.load() + sink.errors.load() < kAmps &&
               Steady::now() - connect_start < 3s) {
            std::this_thread::sleep_for(100us);
        }
        const double took = std::chrono::duration<double>(Steady::now() - connect_start).count();
        state.counters["connected"] = static_cast<double>(sink.connected.load());
        std::printf(
            "session_load: %llu of %llu amplifiers connected at the same instant, the last after "
            "%.3f s\n",
            static_cast<unsigned long long>(sink.connected.load()),
            static_cast<unsigned long long>(kAmps), took);
    } else {
        for (std::uint32_t i = 0; i < kAmps; ++i) {
            session->send(qor::SessionRequest::Connect{kNet | (i + 2)});
            const auto limit = Steady::now() + 3s;
            while (sink.connected.load() < i + 1 && Steady::now() < limit)
                std::this_thread::sleep_for(1ms);
        }
        if (sink.connected.load() < kAmps) {
            state.SkipWithError("not every amplifier connected");
            return;
        }
    }

    // Bursts of four different writes to each probe every 500 ms.
    std::vector<std::pair<int, Steady::time_point>> burst_starts;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds(session->native_thread());
        const std::uint64_t heartbeats_before = sink.heartbeats.load();
        const auto start = Steady::now();
        auto next_burst = start;
        while (Steady::now() - start < window) {
            if (Steady::now() >= next_burst) {
                for (int p = 0; p < kProbes; ++p) {
                    const std::uint32_t ip = kFirstProbe + static_cast<std::uint32_t>(p);
                    burst_starts.emplace_back(static_cast<int>(ip & 0xFF), Steady::now());
                    for (std::uint8_t channel = 0; channel < 4; ++channel) {
                        session->send(qor::SessionRequest::Write{
                            ip, *amp::volume_message(channel, 1, -static_cast<float>(channel))});
                    }
                }
                next_burst += 500ms;
            }
            std::this_thread::sleep_for(1ms);
        }
        const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        const double cpu = cpu_seconds(session->native_thread()) - cpu_before;
        const double heartbeats = static_cast<double>(sink.heartbeats.load() - heartbeats_before);

        std::vector<double> hb_delays;
        std::vector<double> write_delays;
        {
            std::lock_guard a(sink.mutex);
            std::lock_guard b(probes.mutex);
            for (const auto& [octet, sent] : probes.heartbeats_sent) {
                const auto& got = sink.events[octet];
                for (std::size_t i = 0; i < std::min(sent.size(), got.size()); ++i) {
                    hb_delays.push_back(micros(got[i] - sent[i]));
                }
            }
            for (const auto& [octet, arrived] : probes.writes_arrived) {
                std::vector<Steady::time_point> starts;
                for (const auto& [o, t] : burst_starts) {
                    if (o == octet) starts.push_back(t);
                }
                // Four writes per burst: the first is due on arrival of the request, each
                // later one 25 ms after the one before.
                for (std::size_t i = 0; i < arrived.size() && i / 4 < starts.size(); ++i) {
                    const auto slot = i % 4 == 0 ? starts[i / 4] : arrived[i - 1] + 25ms;
                    write_delays.push_back(micros(arrived[i] - slot));
                }
            }
        }
        const double cpu_share = 100.0 * cpu / elapsed;
        state.counters["heartbeats_per_s"] = heartbeats / elapsed;
        state.counters["worker_cpu_pct"] = cpu_share;
        state.counters["hb_event_p50_us"] = quantile(hb_delays, 0.5);
        state.counters["hb_event_p99_us"] = quantile(hb_delays, 0.99);
        state.counters["write_slot_p50_us"] = quantile(write_delays, 0.5);
        state.counters["write_slot_p99_us"] = quantile(write_delays, 0.99);
        std::printf(
            "session_load: %.0f heartbeats/s, worker CPU %.2f %% of a core (target < 5 %%), "
            "heartbeat to event median %.0f us p99 %.0f us (target p99 < 2000 us, %zu samples), "
            "write slot to datagram median %.0f us p99 %.0f us (%zu writes)\n",
            heartbeats / elapsed, cpu_share, quantile(hb_delays, 0.5), quantile(hb_delays, 0.99),
            hb_delays.size(), quantile(write_delays, 0.5), quantile(write_delays, 0.99),
            write_delays.size());
    }
    session->stop();
}

void SessionLoad64(benchmark::State& state) { session_load(state, false); }
BENCHMARK(SessionLoad64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Whatever connects is measured; the line above says how many did.
void SessionLoad64AllAtOnce(benchmark::State& state) { session_load(state, true); }
BENCHMARK(SessionLoad64AllAtOnce)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
