/*
 * Keeps the remote server's state and the I/O threads its connections run on. Starting opens a
 * listener and stores it with its stop signal in the guarded `server_`; stopping signals, closes
 * and clears that state. The threads, event ring, gate, code guard and reply budget belong to the
 * object instead and carry over from one start to the next.
 */
#include "remote/remote_server.hpp"

#include <netinet/in.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "network/udp_socket.hpp"
#include "remote/access_code.hpp"
#include "remote/listener.hpp"

namespace qor {
namespace {

namespace net = boost::asio;

// The connections run on their strands over this many threads; nothing on them waits.
constexpr int kIoThreads = 2;

}  // namespace

// The work guard keeps run() from returning while no server has anything to do. The context is
// declared first because the guard refers to it and must be destroyed before it.
struct RemoteServer::Io {
    net::io_context context;
    net::executor_work_guard<net::io_context::executor_type> work{context.get_executor()};
    std::vector<std::thread> threads;
};

nlohmann::json to_json(const RemoteInfo& info) {
    return {{"running", info.running}, {"key", info.key}, {"urls", info.urls}};
}

// The initializers build on each other: the guard needs the clock from `app_` and the context from
// `io_`, so those members must stay declared before it.
RemoteServer::RemoteServer(RemoteApp app)
    : app_(std::make_shared<const RemoteApp>(std::move(app))),
      events_(EventHub::create()),
      gate_(std::make_shared<IoGate>()),
      io_(std::make_unique<Io>()),
      guard_(std::make_shared<CodeGuard>(net::make_strand(io_->context), *app_->clock)),
      replies_(std::make_shared<ReplyBudget>(app_->reply_budget, app_->lane_turns)) {
    for (int i = 0; i < kIoThreads; ++i) {
        io_->threads.emplace_back([context = &io_->context] { context->run(); });
    }
}

RemoteServer::~RemoteServer() {
    (void)stop_running();
    // Pool jobs and emitters that come later find the gate closed and touch nothing.
    gate_->close();
    io_->work.reset();
    // Makes run() return even if handlers are still queued, so the joins below do not wait for
    // them. The joins must come before `io_` is destroyed, since destroying a joinable std::thread
    // ends the program.
    io_->context.stop();
    for (std::thread& thread : io_->threads) thread.join();
}

// The result is nested: the outer one fails when the guarded state cannot be entered, the inner
// one carries the key's or the listener's error.
Outcome<RemoteInfo> RemoteServer::start() {
    auto started = server_.with([&](std::optional<RunningServer>& running) -> Outcome<void> {
        if (running) return {};
        auto key = load_or_create_key();
        if (!key) return std::unexpected(key.error());
        // Each start needs its own Connections, as the previous one has already been told to stop.
        auto stop = std::make_shared<Connections>();
        auto listener =
            Listener::open(io_->context, app_->address, app_->port,
                           RemoteContext{app_, *key, events_, stop, gate_, guard_, replies_});
        if (!listener) return std::unexpected(listener.error());
        (*listener)->run();
        // Stored only once the listener runs, so a failed start leaves the state empty and can be
        // repeated.
        running = RunningServer{std::move(stop), std::move(*listener)};
        return {};
    });
    if (!started) return std::unexpected(std::string(kServerUnavailable));
    if (!*started) return std::unexpected(started->error());
    // info() enters the guarded state itself, so it is called only after with() has returned.
    return info();
}

Outcome<RemoteInfo> RemoteServer::stop() {
    if (!stop_running()) return std::unexpected(std::string(kServerUnavailable));
    return info();
}

// Having no running server counts as success, so stopping twice is harmless.
bool RemoteServer::stop_running() {
    auto stopped = server_.with([](std::optional<RunningServer>& running) {
        if (!running) return;
        running->stop->stop();
        running->listener->close();
        running.reset();
    });
    return stopped.has_value();
}

Outcome<RemoteInfo> RemoteServer::info() {
    auto running =
        server_.with([](const std::optional<RunningServer>& server) { return server.has_value(); });
    if (!running) return std::unexpected(std::string(kServerUnavailable));
    auto key = load_or_create_key();
    if (!key) return std::unexpected(key.error());
    std::vector<Adapter> adapters;
    if (app_->adapters) {
        // A failed listing is no error here: the reply then simply has no URLs.
        if (auto listed = app_->adapters()) adapters = std::move(*listed);
    }
    // With a configured port of 0 the URLs need the port really bound, which only the listener
    // knows; it is 0 while no server runs.
    const std::uint16_t url_port = app_->port != 0 ? app_->port : port().value_or(0);
    return RemoteInfo{*running, *key, remote_urls(adapters, *key, url_port)};
}

std::optional<std::uint16_t> RemoteServer::port() const {
    auto port = server_.with([](const std::optional<RunningServer>& server) {
        return server ? std::optional(server->listener->port()) : std::nullopt;
    });
    return port ? *port : std::nullopt;
}

std::unique_ptr<RemoteServer> bridge_events(FanOutSink& sink, RemoteApp app) {
    auto server = std::make_unique<RemoteServer>(std::move(app));
    bridge_to_hub(sink, server->events());
    return server;
}

namespace {

CommandResult as_result(Outcome<RemoteInfo> info) {
    if (!info) return command_error(std::move(info.error()));
    return to_json(*info);
}

}  // namespace

CommandResult remote_start(RemoteServer& server) { return as_result(server.start()); }
CommandResult remote_stop(RemoteServer& server) { return as_result(server.stop()); }
CommandResult remote_info(RemoteServer& server) { return as_result(server.info()); }

std::vector<std::string> remote_urls(const std::vector<Adapter>& adapters, std::string_view code,
                                     std::uint16_t port) {
    std::vector<std::string> urls;
    for (const Adapter& adapter : adapters) {
        for (const AdapterAddress& address : adapter.addresses) {
            if (address.family != AF_INET || address.state != AddressState::Preferred) continue;
            const std::uint32_t ip = address.ipv4;
            if (ip >> 24 == 127 || ip >> 16 == 0xA9FE) continue;
            urls.push_back(fmt::format("http://{}:{}/?key={}", ipv4_text(ip), port, code));
        }
    }
    return urls;
}

}  // namespace qor
