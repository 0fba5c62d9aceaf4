// One session serving 4 simulated amplifiers while the LAN is flooded with one kind of
// datagram at a time, at QOR_STORM_RATE datagrams a second (300 000) for QOR_BENCH_SECONDS
// (10) each:
//   none               no flood: the reference heartbeat rate;
//   stranger_hb        valid heartbeat replies from 16 addresses the session does not serve;
//   own_starts         the first segment of a 255-segment message, from each amplifier's own
//                      address (another port);
//   stranger_segments  a later segment of a message never started, from 240 addresses.
// Prints for each kind: heartbeats per amplifier per second (goal: at least half of the
// rate without flood), links kept (goal: 4 of 4), datagrams sent, the kernel's drops on the
// session's socket, the worker's CPU share, and the standard-error bytes a minute (the
// "Paket verworfen" lines).
//
// The worker, the simulator and the flooder threads are pinned to different CPUs of the
// process's allowed set (start it under taskset to choose them); the flooders need about a
// core between them. Everything runs on 127.0.91.0/24, the benchmark's subnet in the table
// of test networks: the session on .1, the amplifiers on .2 to .5, the strangers above .10.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "amp_sim/codec.hpp"
#include "amp_sim/device.hpp"
#include "session/session.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr qor::test::TestNet kSubnet = qor::test::test_net("bench_storm");
constexpr std::uint32_t kLocal = kSubnet.ip(1);
constexpr int kAmps = 4;
constexpr std::uint16_t kSessionPort = 45454;

enum class Flood { none, stranger_hb, own_starts, stranger_segments };

int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// The CPUs the process was started with, in order (read once: the runs pin threads).
const std::vector<int>& allowed_cpus() {
    static const std::vector<int> cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::vector<int> found;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return found;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) found.push_back(cpu);
        }
        return found;
    }();
    return cpus;
}

void pin(pthread_t thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    (void)pthread_setaffinity_np(thread, sizeof set, &set);
}

void unpin(pthread_t thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : allowed_cpus()) CPU_SET(cpu, &set);
    (void)pthread_setaffinity_np(thread, sizeof set, &set);
}

class CountingSink final : public qor::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override {
        if (name == qor::kEventHeartbeat) {
            // {"device_ip":"127.0.91.N", ...
            const auto end = payload.find('"', 14);
            const auto ip = payload.substr(14, end - 14);
            const int last = std::atoi(std::string(ip.substr(ip.rfind('.') + 1)).c_str());
            if (last >= 2 && last < 2 + kAmps) heartbeats[last - 2].fetch_add(1);
        } else if (name == qor::kEventStatus) {
            if (payload.starts_with(R"({"state":"connected")")) connected.fetch_add(1);
            if (payload.starts_with(R"({"state":"error")")) {
                errors.fetch_add(1);
                std::lock_guard lock(mutex);
                last_error = std::string(payload);
            }
        }
    }
    std::array<std::atomic<std::uint64_t>, kAmps> heartbeats{};
    std::atomic<int> connected{0};
    std::atomic<int> errors{0};
    std::mutex mutex;
    std::string last_error;
};

// A datagram of one segment with the simulator's codec; `count`/`index` rewrite its header.
amp_sim::Bytes datagram_of(const amp_sim::Message& message) {
    return amp_sim::encode_datagrams(message).front();
}

// The flood's datagrams, one list per sending address.
struct FloodPlan {
    std::vector<std::uint32_t> addresses;
    amp_sim::Bytes datagram;
};

FloodPlan plan(Flood kind) {
    FloodPlan p;
    switch (kind) {
        case Flood::none:
            break;
        case Flood::stranger_hb:
            for (int i = 0; i < 16; ++i) p.addresses.push_back(kSubnet.ip(20 + i));
            p.datagram = datagram_of({.code = 0x0206, .payload = amp_sim::default_heartbeat()});
            break;
        case Flood::own_starts: {
            for (int i = 0; i < kAmps; ++i) p.addresses.push_back(kSubnet.ip(2 + i));
            // Segment 1 of 255, 450 body bytes; the last segment announced as 450 bytes too.
            p.datagram.assign(10 + amp_sim::kSegmentBytes, 0x5A);
            const amp_sim::Bytes head = datagram_of({.code = 0x0206});
            std::copy(head.begin(), head.begin() + 10, p.datagram.begin());
            p.datagram[4] = 255;
            p.datagram[5] = static_cast<std::uint8_t>(amp_sim::kSegmentBytes & 0xFF);
            p.datagram[6] = static_cast<std::uint8_t>(amp_sim::kSegmentBytes >> 8);
            p.datagram[7] = 1;
            break;
        }
        case Flood::stranger_segments: {
            for (int i = 0; i < 240; ++i) p.addresses.push_back(kSubnet.ip(11 + i));
            // Segment 2 of 2 with a 10-byte last segment: no message was ever started.
            p.datagram.assign(20, 0x5A);
            const amp_sim::Bytes head = datagram_of({.code = 0x0206});
            std::copy(head.begin(), head.begin() + 10, p.datagram.begin());
            p.datagram[4] = 2;
            p.datagram[5] = 10;
            p.datagram[6] = 0;
            p.datagram[7] = 2;
            break;
        }
    }
    return p;
}

// Sends the plan's datagram round-robin from its addresses at `rate` a second until
// `stop`; never reads the acknowledgements (their queue overflows, as a stranger's would).
class Flooder {
public:
    Flooder(const FloodPlan& plan, double rate, int cpu) : plan_(plan), rate_(rate) {
        for (std::uint32_t ip : plan.addresses) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(ip);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                if (fd >= 0) ::close(fd);
                error_ = fmt::format("flooder bind {}: {}", qor::ipv4_text(ip), errno);
                return;
            }
            const int small = 4096;
            (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockets_.push_back(fd);
        }
        if (sockets_.empty()) return;
        thread_ = std::thread([this] { run(); });
        pin(thread_.native_handle(), cpu);
    }
    ~Flooder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : sockets_) ::close(fd);
    }
    const std::string& error() const { return error_; }
    std::uint64_t sent() const { return sent_.load(); }

private:
    void run() {
        constexpr int kBatch = 32;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kSessionPort);
        to.sin_addr.s_addr = htonl(kLocal);
        iovec iov{const_cast<std::uint8_t*>(plan_.datagram.data()), plan_.datagram.size()};
        std::array<mmsghdr, kBatch> messages{};
        for (auto& m : messages) {
            m.msg_hdr.msg_name = &to;
            m.msg_hdr.msg_namelen = sizeof to;
            m.msg_hdr.msg_iov = &iov;
            m.msg_hdr.msg_iovlen = 1;
        }
        const auto start = Steady::now();
        std::size_t next = 0;
        std::uint64_t sent = 0;
        while (!stop_) {
            const double due = rate_ * std::chrono::duration<double>(Steady::now() - start).count();
            if (static_cast<double>(sent) + kBatch > due) {
                std::this_thread::sleep_for(100us);
                continue;
            }
            const int fd = sockets_[next];
            next = (next + 1) % sockets_.size();
            const int n = ::sendmmsg(fd, messages.data(), kBatch, 0);
            // A full queue on the way counts as sent: the flood is what was offered.
            sent += n > 0 ? static_cast<std::uint64_t>(n) : kBatch;
            sent_.store(sent, std::memory_order_relaxed);
        }
    }

    const FloodPlan& plan_;
    double rate_;
    std::vector<int> sockets_;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// The kernel's count of datagrams dropped on the session's socket (/proc/net/udp).
std::uint64_t socket_drops() {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    const std::string local = fmt::format("{:08X}:{:04X}", htonl(kLocal), kSessionPort);
    while (std::getline(udp, line)) {
        if (line.find(local) == std::string::npos) continue;
        std::istringstream fields(line);
        std::string field;
        std::uint64_t last = 0;
        while (fields >> field) last = std::strtoull(field.c_str(), nullptr, 10);
        return last;
    }
    return 0;
}

// Standard error into a file while it lives; size() is what was written.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::string name = "/tmp/qor-storm-stderr-XXXXXX";
        fd_ = ::mkstemp(name.data());
        ::unlink(name.c_str());
        if (fd_ >= 0) ::dup2(fd_, STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    // Puts standard error back; the captured bytes stay countable.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::uint64_t size() const {
        struct stat s{};
        return fd_ >= 0 && ::fstat(fd_, &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
    }
    std::string head(std::size_t bytes) const {
        std::string text(bytes, '\0');
        const ssize_t n = fd_ >= 0 ? ::pread(fd_, text.data(), bytes, 0) : 0;
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }

private:
    int saved_ = -1;
    int fd_ = -1;
};

void storm(benchmark::State& state, Flood kind, const char* label) {
    const auto window = std::chrono::seconds(env_int("QOR_BENCH_SECONDS", 10));
    const double rate = env_int("QOR_STORM_RATE", 300000);
    const int flooders = std::max(1, env_int("QOR_STORM_FLOODERS", 2));
    const std::vector<int>& cpus = allowed_cpus();
    auto cpu = [&](std::size_t i) { return cpus.empty() ? 0 : cpus[i % cpus.size()]; };

    for (auto _ : state) {
        // The simulator's thread takes the affinity of the thread that starts it.
        const pthread_t self = pthread_self();
        pin(self, cpu(1));
        auto sim = bench::start_simulators(kSubnet, kAmps);
        unpin(self);
        if (!sim) {
            state.SkipWithError(sim.error().c_str());
            return;
        }
        CountingSink sink;
        auto session = qor::SessionHandle::start(sink, kLocal);
        if (!session) {
            state.SkipWithError(session.error().c_str());
            return;
        }
        pin(session->native_thread(), cpu(0));
        for (int i = 0; i < kAmps; ++i) {
            session->send(
                qor::SessionRequest::Connect{kSubnet.ip(static_cast<std::uint8_t>(2 + i))});
        }
        for (int i = 0; i < 300 && sink.connected.load() < kAmps; ++i)
            std::this_thread::sleep_for(10ms);
        if (sink.connected.load() < kAmps) {
            state.SkipWithError(
                fmt::format("{} of {} connected", sink.connected.load(), kAmps).c_str());
            return;
        }

        const FloodPlan flood = plan(kind);
        const std::uint64_t drops_before = socket_drops();
        std::array<std::uint64_t, kAmps> hb_before{};
        for (int i = 0; i < kAmps; ++i) hb_before[i] = sink.heartbeats[i].load();
        const double cpu_before = bench::thread_cpu_seconds(session->native_thread());
        const auto started = Steady::now();
        std::uint64_t sent = 0;
        std::uint64_t stderr_bytes = 0;
        std::string stderr_head;
        {
            CapturedStderr captured;
            std::vector<std::unique_ptr<Flooder>> running;
            if (!flood.addresses.empty()) {
                for (int f = 0; f < flooders; ++f) {
                    running.push_back(
                        std::make_unique<Flooder>(flood, rate / flooders, cpu(2 + f)));
                    if (!running.back()->error().empty()) {
                        captured.restore();
                        state.SkipWithError(running.back()->error().c_str());
                        return;
                    }
                }
            }
            std::this_thread::sleep_for(window);
            for (const auto& f : running) sent += f->sent();
            running.clear();
            captured.restore();
            stderr_bytes = captured.size();
            stderr_head = captured.head(300);
        }
        const double elapsed = std::chrono::duration<double>(Steady::now() - started).count();
        const double cpu_share =
            (bench::thread_cpu_seconds(session->native_thread()) - cpu_before) / elapsed;
        const std::uint64_t drops = socket_drops() - drops_before;
        // What reached the worker: the rest was dropped at its socket.
        const double handled = sent > drops ? static_cast<double>(sent - drops) : 0;
        const double worker_seconds = cpu_share * elapsed;
        const double us_per_datagram = handled > 0 ? worker_seconds / handled * 1e6 : 0;
        const int kept = static_cast<int>(session->registry().devices().size());
        double hb_min = 1e9;
        double hb_sum = 0;
        for (int i = 0; i < kAmps; ++i) {
            const double per_s =
                static_cast<double>(sink.heartbeats[i].load() - hb_before[i]) / elapsed;
            hb_min = std::min(hb_min, per_s);
            hb_sum += per_s;
        }
        session->stop();

        state.counters["hb_per_amp_s"] = hb_sum / kAmps;
        state.counters["hb_min_amp_s"] = hb_min;
        state.counters["links_kept"] = kept;
        state.counters["flood_per_s"] = static_cast<double>(sent) / elapsed;
        state.counters["socket_drops"] = static_cast<double>(drops);
        state.counters["worker_cpu_pct"] = 100 * cpu_share;
        state.counters["worker_us_per_datagram"] = us_per_datagram;
        state.counters["stderr_bytes_min"] = static_cast<double>(stderr_bytes) / elapsed * 60;
        std::printf(
            "%-18s flood %8.0f/s  heartbeats per amp %5.1f/s (min %5.1f, goal >= half the "
            "rate without flood)  links kept %d/%d  socket drops %llu  worker CPU %5.1f %% "
            "(%.2f us a datagram handled: one core takes %.0f/s)  stderr %.0f bytes/min  "
            "[worker cpu %d, sim cpu %d, flooders from cpu %d]\n",
            label, static_cast<double>(sent) / elapsed, hb_sum / kAmps, hb_min, kept, kAmps,
            static_cast<unsigned long long>(drops), 100 * cpu_share, us_per_datagram,
            us_per_datagram > 0 ? 1e6 / us_per_datagram : 0.0,
            static_cast<double>(stderr_bytes) / elapsed * 60, cpu(0), cpu(1), cpu(2));
        if (sink.errors.load() > 0) {
            std::lock_guard lock(sink.mutex);
            std::printf("  %d status errors, last: %s\n", sink.errors.load(),
                        sink.last_error.c_str());
        }
        if (!stderr_head.empty()) {
            const auto line_end = stderr_head.find('\n');
            std::printf("  first stderr line: %s\n", stderr_head.substr(0, line_end).c_str());
        }
        std::fflush(stdout);
    }
}

void StormNone(benchmark::State& s) { storm(s, Flood::none, "none"); }
void StormStrangerHeartbeats(benchmark::State& s) { storm(s, Flood::stranger_hb, "stranger_hb"); }
void StormOwnStarts(benchmark::State& s) { storm(s, Flood::own_starts, "own_starts"); }
void StormStrangerSegments(benchmark::State& s) {
    storm(s, Flood::stranger_segments, "stranger_segments");
}

}  // namespace

BENCHMARK(StormNone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(StormStrangerHeartbeats)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(StormOwnStarts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(StormStrangerSegments)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
