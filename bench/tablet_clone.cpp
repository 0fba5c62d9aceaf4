// A tablet during its own clone upload, over the remote server's WebSocket against two
// simulated amplifiers (127.0.94.0/24, the benchmark's in the table of test networks): the
// tablet runs prepare_clone and restore_clone and reads every frame; 4 s into the upload it
// sends a mute for the other amplifier. Prints the frames it saw during the upload, the
// longest silence, how long after the upload's first datagram the first progress came, and
// how long the mute took to the wire. Targets: progress and mute within 1 s.
//
// A second benchmark holds 40 admitted connections whose frame heads announce 16 MiB (and
// 40 more announcing 63 MiB) with 100 bytes of payload each, then stall, and prints the
// program's resident memory. Target: under 100 MB.
//
// A third has one tablet, then 150 tablets, send up to 10 000 requests for a 2 MiB EQ file
// for 30 s and read nothing, while another tablet is answered once a second, and prints how
// far the program's resident memory grew over idle. Target: within 100 MiB.
//
// Every receive has a time limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "commands/library.hpp"
#include "executor_server.hpp"
#include "platform/large_blocks.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"
#include "support.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr qor::test::TestNet kNet = qor::test::test_net("bench_tablet_clone");
constexpr std::uint16_t kRestoreOpening = 0x0344;
constexpr std::uint16_t kMute = 0x010A;
constexpr auto kReceiveLimit = 10s;

double seconds(Steady::duration span) { return std::chrono::duration<double>(span).count(); }

using qor::test::request_frame;

struct Frame {
    Steady::time_point at;
    std::string text;
};

// The remote server with the command executor behind it, as the window wires it.
struct Program {
    Program() {
        qor::return_large_blocks();  // as the program does at start
        server = qor::bridge_events(events, qor::test::executor_behind_server(app, active, pool));
        auto info = server->start();
        if (!info) throw std::runtime_error(info.error());
        key = info->key;
        port = server->port().value_or(0);
    }
    ~Program() { server.reset(); }

    qor::CommandResult call(const std::string& cmd, const json& args) {
        return qor::dispatch_command(app, active, cmd, args);
    }

    qor::WorkerPool pool;
    qor::FanOutSink events;
    const qor::AppHandle app{.events = events, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    std::unique_ptr<qor::RemoteServer> server;
    std::string key;
    std::uint16_t port = 0;
};

// The tablet: one read always pending, each frame noted with its time; writes go out
// beside the reads, on the same thread.
class Tablet {
public:
    explicit Tablet(const Program& program) : ws_(io_) {
        beast::error_code result = net::error::would_block;
        ws_.next_layer().expires_after(kReceiveLimit);
        ws_.next_layer().async_connect(
            {net::ip::address_v4::loopback(), program.port}, [&](const beast::error_code& ec) {
                if (ec) {
                    result = ec;
                    return;
                }
                ws_.async_handshake("127.0.0.1", "/ws?key=" + program.key,
                                    [&](const beast::error_code& shaken) { result = shaken; });
            });
        io_.run_for(kReceiveLimit);
        if (result) throw std::runtime_error("tablet not admitted: " + result.message());
        ws_.next_layer().expires_never();
    }

    // Reads, handing each frame to on_frame, until it calls finish() or the bound passes.
    void run(const std::function<void(Tablet&, const Frame&)>& on_frame, Steady::duration bound) {
        on_frame_ = on_frame;
        done_ = false;
        read();
        io_.restart();
        io_.run_for(bound);
    }
    void finish() {
        done_ = true;
        io_.stop();
    }
    void send(std::string text) {
        outgoing_.push_back(std::move(text));
        if (outgoing_.size() == 1) write();
    }
    void send_at(Steady::time_point at, std::string text) {
        auto timer = std::make_shared<net::steady_timer>(io_, at);
        timer->async_wait([this, timer, text = std::move(text)](const beast::error_code&) mutable {
            sent_at = Steady::now();
            send(std::move(text));
        });
    }

    std::vector<Frame> frames;
    std::optional<Steady::time_point> sent_at;

private:
    void read() {
        ws_.async_read(buffer_, [this](const beast::error_code& ec, std::size_t) {
            if (ec || done_) return;
            frames.push_back({Steady::now(), beast::buffers_to_string(buffer_.data())});
            buffer_.clear();
            on_frame_(*this, frames.back());
            if (!done_) read();
        });
    }
    void write() {
        ws_.async_write(net::buffer(outgoing_.front()),
                        [this](const beast::error_code& ec, std::size_t) {
                            outgoing_.erase(outgoing_.begin());
                            if (!ec && !outgoing_.empty()) write();
                        });
    }

    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outgoing_;  // a write reads from the front as it stands
    std::function<void(Tablet&, const Frame&)> on_frame_;
    bool done_ = false;
};

void BM_TabletDuringCloneUpload(benchmark::State& state) {
    bench::TempHome home;
    amp_sim::SimConfig config;
    config.search_listener = false;
    config.amps = {{.address = kNet.text(2)}, {.address = kNet.text(3)}};
    auto sim = amp_sim::Simulator::start(std::move(config));
    if (!sim) return state.SkipWithError(sim.error().c_str());
    const std::string source = kNet.text(2);
    const std::string target = kNet.text(3);
    Program program;
    for (const std::string& ip : {source, target}) {
        if (!program.call("connect", {{"localIp", kNet.text(1)}, {"deviceIp", ip}}))
            return state.SkipWithError("connect failed");
    }
    const auto limit = Steady::now() + 10s;
    while (program.call("sessions", nullptr).value().size() < 2 && Steady::now() < limit)
        std::this_thread::sleep_for(10ms);
    if (!program.call("backup_amp", {{"deviceIp", source}, {"name", "Source"}}))
        return state.SkipWithError("the source's backup failed");

    for (auto _ : state) {
        Tablet tablet(program);
        tablet.send(request_frame(
            1, "prepare_clone", {{"deviceIp", target}, {"source", "Source"}, {"name", "Before"}}));
        std::optional<Steady::time_point> restore_sent;
        std::optional<Steady::time_point> reply_at;
        tablet.run(
            [&](Tablet& t, const Frame& frame) {
                if (frame.text.starts_with(R"({"id":1,)")) {
                    if (!frame.text.starts_with(R"({"id":1,"ok")")) return t.finish();
                    restore_sent = Steady::now();
                    t.send(request_frame(2, "restore_clone", {{"deviceIp", target}}));
                    // About 4 s into the upload, as a user would swipe Mute All.
                    t.send_at(
                        *restore_sent + 4s,
                        request_frame(3, "set_output_mute",
                                      {{"deviceIp", source}, {"channel", 0}, {"flag", true}}));
                } else if (frame.text.starts_with(R"({"id":2,)") ||
                           frame.text.starts_with(R"({"error")")) {
                    reply_at = frame.at;
                    t.finish();
                }
            },
            300s);
        if (!reply_at) return state.SkipWithError("restore_clone gave no reply");
        const auto opening = (*sim)->amp(1).recorder().messages(kRestoreOpening);
        const auto mute = (*sim)->amp(0).recorder().messages(kMute);
        if (opening.empty() || mute.empty() || !tablet.sent_at)
            return state.SkipWithError("no upload, or no mute on the wire");
        const Steady::time_point first_datagram = opening.front().time;

        std::size_t during = 0;
        double longest_gap = 0;
        std::optional<double> first_progress;
        Steady::time_point last = first_datagram;
        for (const Frame& frame : tablet.frames) {
            if (frame.at < first_datagram || frame.at > *reply_at) continue;
            ++during;
            longest_gap = std::max(longest_gap, seconds(frame.at - last));
            last = frame.at;
            if (!first_progress && frame.text.starts_with(R"({"event":"amp:restore")"))
                first_progress = seconds(frame.at - first_datagram);
        }
        const double upload = seconds(*reply_at - first_datagram);
        const double mute_delay = seconds(mute.front().time - *tablet.sent_at);
        state.counters["frames_during_upload"] = static_cast<double>(during);
        state.counters["longest_silence_s"] = longest_gap;
        state.counters["first_progress_s"] = first_progress.value_or(upload);
        state.counters["mute_to_wire_s"] = mute_delay;
        state.counters["upload_s"] = upload;
        std::printf(
            "tablet during a clone upload of %.1f s: %zu frames, longest silence %.3f s; first "
            "progress %.3f s after the first datagram (%.2f times the 1 s target); the mute "
            "sent 4 s in was on the wire %.3f s later (%.2f times the 1 s target)\n",
            upload, during, longest_gap, first_progress.value_or(upload),
            first_progress.value_or(upload), mute_delay, mute_delay);
    }
}
BENCHMARK(BM_TabletDuringCloneUpload)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// An admitted WebSocket on a plain socket whose receives and sends give up after
// kReceiveLimit; -1 on failure. A client sends frames only once the 101 has come.
int raw_tablet(const Program& program) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{.tv_sec = std::chrono::seconds(kReceiveLimit).count(), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(program.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string head = fmt::format(
        "GET /ws?key={} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: "
        "websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
        "13\r\n\r\n",
        program.key);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        ::close(fd);
        return -1;
    }
    // The answer ends with its head: nothing else comes before the tablet asks.
    std::string in;
    char byte = 0;
    while (!in.ends_with("\r\n\r\n")) {
        if (::recv(fd, &byte, 1, 0) != 1) {
            ::close(fd);
            return -1;
        }
        in += byte;
    }
    if (!in.starts_with("HTTP/1.1 101")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The head of a text frame of `length` bytes, masked with a zero key, which leaves the
// payload as it stands.
std::string frame_head(std::uint64_t length) {
    std::string head(1, static_cast<char>(0x81));
    if (length < 126) {
        head += static_cast<char>(0x80 | length);
    } else {
        head += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(length >> shift);
    }
    return head + std::string(4, '\0');
}

// An admitted tablet that sends a request, then the head of a frame of `length` bytes and
// 100 bytes of its payload, and stalls. Answers the socket once the request's reply has
// come, -1 on failure.
int stalled_tablet(const Program& program, std::uint64_t length) {
    const int fd = raw_tablet(program);
    if (fd < 0) return -1;
    const std::string text = R"({"id":1,"cmd":"sessions"})";
    const std::string out =
        frame_head(text.size()) + text + frame_head(length) + std::string(100, 'x');
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        ::close(fd);
        return -1;
    }
    std::string in;
    char chunk[4096];
    while (in.find(R"({"id":1,)") == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            ::close(fd);
            return -1;
        }
        in.append(chunk, static_cast<std::size_t>(got));
    }
    return fd;
}

void BM_StalledFrameHeads(benchmark::State& state) {
    bench::TempHome home;
    Program program;
    const std::uint64_t length = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        const std::size_t before = resident_bytes();
        std::vector<int> sockets;
        for (int i = 0; i < 40; ++i) sockets.push_back(stalled_tablet(program, length));
        const std::size_t held = static_cast<std::size_t>(
            std::count_if(sockets.begin(), sockets.end(), [](int fd) { return fd >= 0; }));
        std::this_thread::sleep_for(500ms);  // every session has read its frame's head
        const std::size_t after = resident_bytes();
        for (int fd : sockets) {
            if (fd >= 0) ::close(fd);
        }
        state.counters["resident_MB"] = static_cast<double>(after) / 1e6;
        state.counters["grown_MB"] = static_cast<double>(after - before) / 1e6;
        std::printf(
            "40 stalled frame heads of %.1f MiB (%zu admitted): resident %.1f MB (%.2f "
            "times the 100 MB target), %.1f MB more than before\n",
            static_cast<double>(length) / (1 << 20), held, after / 1e6, after / 1e8,
            (static_cast<double>(after) - static_cast<double>(before)) / 1e6);
    }
}
BENCHMARK(BM_StalledFrameHeads)
    ->Arg(16 << 20)
    ->Arg((63 << 20) + 100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One round trip of the answered tablet: seconds, or none when no reply came in time.
std::optional<double> round_trip(Tablet& tablet, std::uint64_t id) {
    const Steady::time_point sent = Steady::now();
    std::optional<double> took;
    const std::string mark = fmt::format(R"({{"id":{},)", id);
    tablet.send(request_frame(id, "list_eq_files", nullptr));
    tablet.run(
        [&](Tablet& t, const Frame& frame) {
            if (!frame.text.starts_with(mark)) return;
            took = seconds(frame.at - sent);
            t.finish();
        },
        kReceiveLimit);
    return took;
}

void BM_TabletThatDoesNotRead(benchmark::State& state) {
    bench::TempHome home;
    Program program;
    const auto folder = qor::eq_folder();
    if (!folder) return state.SkipWithError(folder.error().c_str());
    std::filesystem::create_directories(*folder);
    {
        std::ofstream eq(*folder / "Big.txt", std::ios::binary);
        const std::string line = "1000 Hz -3.5 dB Q 0.707 peaking\n";
        for (std::size_t written = 0; written < (2u << 20); written += line.size()) eq << line;
    }
    const int tablets = static_cast<int>(state.range(0));
    constexpr int kRequests = 10000;  // from all silent tablets together
    constexpr auto kRun = 30s;
    constexpr std::size_t kGiveUp = std::size_t{2} << 30;  // spare the machine
    for (auto _ : state) {
        Tablet answered(program);
        std::uint64_t id = 1;
        if (!round_trip(answered, id++)) return state.SkipWithError("no answer before the run");
        const std::size_t idle = resident_bytes();
        struct Silent {
            int fd = -1;
            std::string out;
            bool closed = false;  // by the program
        };
        std::vector<Silent> silent;
        for (int t = 0; t < tablets; ++t) {
            const int fd = raw_tablet(program);
            if (fd < 0) return state.SkipWithError("a silent tablet was not admitted");
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            silent.push_back({fd, {}});
        }

        int sent = 0;
        std::size_t peak = idle;
        int answers = 0;
        int unanswered = 0;
        double slowest = 0;
        const Steady::time_point start = Steady::now();
        Steady::time_point next_ask = start + 1s;
        while (Steady::now() - start < kRun && peak - idle < kGiveUp) {
            std::vector<pollfd> blocked;
            int open = 0;
            for (Silent& tablet : silent) {
                if (tablet.closed) continue;
                ++open;
                if (tablet.out.empty() && sent < kRequests) {
                    const std::string text = request_frame(static_cast<std::uint64_t>(sent) + 1,
                                                           "load_eq_file", {{"name", "Big"}});
                    tablet.out = frame_head(text.size()) + text;
                    ++sent;
                }
                if (tablet.out.empty()) continue;
                const ssize_t took =
                    ::send(tablet.fd, tablet.out.data(), tablet.out.size(), MSG_NOSIGNAL);
                if (took > 0) tablet.out.erase(0, static_cast<std::size_t>(took));
                if (took < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    tablet.closed = true;
                    continue;
                }
                if (!tablet.out.empty()) blocked.push_back({tablet.fd, POLLOUT, 0});
            }
            // Waits while no tablet can send more; with none to poll, a pause.
            const bool stuck =
                blocked.size() == static_cast<std::size_t>(open) || sent == kRequests;
            ::poll(blocked.data(), blocked.size(), stuck ? 20 : 0);
            if (Steady::now() >= next_ask) {
                next_ask += 1s;
                if (const auto took = round_trip(answered, id++)) {
                    ++answers;
                    slowest = std::max(slowest, *took);
                } else {
                    ++unanswered;
                }
            }
            peak = std::max(peak, resident_bytes());
        }
        const double run = seconds(Steady::now() - start);
        for (const Silent& tablet : silent) ::close(tablet.fd);
        std::this_thread::sleep_for(3s);  // what stays after the sockets closed
        const std::size_t after = resident_bytes();
        const double grown = static_cast<double>(peak - idle) / (1 << 20);
        state.counters["idle_MiB"] = static_cast<double>(idle) / (1 << 20);
        state.counters["grown_MiB"] = grown;
        state.counters["requests_sent"] = sent;
        state.counters["answered"] = answers;
        state.counters["unanswered"] = unanswered;
        const qor::ReplyBudget& replies = program.server->replies();
        const double waited = static_cast<double>(replies.peak()) / (1 << 20);
        state.counters["replies_waiting_MiB"] = waited;
        state.counters["closed"] = static_cast<double>(replies.closed());
        // The budget and a margin: a 2 MiB reply per turn and as much for what the turn
        // builds (32 MiB), the tablets' read buffers and the pool's threads.
        const double bound = 64 + 64;
        std::printf(
            "%d tablets that read nothing, %d requests for a 2 MiB EQ file sent in %.1f s: "
            "resident %.0f MiB idle, at most %.0f MiB more (%.2f times the 64 MiB reply "
            "budget, %.2f times the %.0f MiB of budget and margin), %.0f MiB more 3 s after "
            "their sockets closed; at most %.0f MiB of replies waited (%.2f times the "
            "budget); %zu closed by the program; the other tablet answered %d times, %d "
            "times not within %.0f s, the slowest in %.3f s\n",
            tablets, sent, run, static_cast<double>(idle) / (1 << 20), grown, grown / 64,
            grown / bound, bound,
            (static_cast<double>(after) - static_cast<double>(idle)) / (1 << 20), waited,
            waited / 64, replies.closed(), answers, unanswered, seconds(kReceiveLimit), slowest);
    }
}
BENCHMARK(BM_TabletThatDoesNotRead)
    ->Arg(1)
    ->Arg(150)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
