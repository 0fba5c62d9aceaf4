// The remote server's managed state and its three page commands: a tablet on the local
// network loads the page from TCP port 8455 and operates the program over "/ws", admitted
// with the access code.
//
// The shell wires it once:
//   auto remote = qor::bridge_events(sink, {.assets = ..., .run_remote_request = ...,
//                                           .post = ...});
//   commands.remote_start = [&] { return qor::remote_start(*remote); };  // and stop, info
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_result.hpp"
#include "network/interfaces.hpp"
#include "platform/event_sink.hpp"
#include "platform/guarded.hpp"
#include "platform/texts.hpp"
#include "remote/remote_context.hpp"

namespace qor {

inline constexpr std::string_view kServerUnavailable = "Server nicht verfügbar";

class Listener;

// The result of the three commands. JSON keys "running", "key", "urls".
struct RemoteInfo {
    bool running = false;  // a server is stored, whether or not its socket still accepts
    std::string key;       // the access code as the key file holds it now
    std::vector<std::string> urls;
    bool operator==(const RemoteInfo&) const = default;
};

nlohmann::json to_json(const RemoteInfo& info);

// What is kept while a server runs.
struct RunningServer {
    std::shared_ptr<Connections> stop;
    std::shared_ptr<Listener> listener;
};

class RemoteServer {
public:
    // Starts the I/O threads; no server runs yet.
    explicit RemoteServer(RemoteApp app);
    // Stops a running server, then the I/O threads.
    ~RemoteServer();

    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // The ring every session reads; feed it with bridge_to_hub or forward_event.
    const std::shared_ptr<EventHub>& events() const { return events_; }
    // The reply bytes waiting for every tablet.
    const ReplyBudget& replies() const { return *replies_; }

    // Reads (or makes) the access code, binds the port and starts accepting; a running
    // server is left as it is. Errors: the key file's text, "Port {} ist nicht frei ({})",
    // "Server nicht verfügbar".
    Outcome<RemoteInfo> start();
    // Closes the listening socket and every open connection; the tablets get a Close frame.
    Outcome<RemoteInfo> stop();
    Outcome<RemoteInfo> info();

    // The port the running server listens on.
    std::optional<std::uint16_t> port() const;

private:
    struct Io;
    bool stop_running();  // false when the state is broken

    std::shared_ptr<const RemoteApp> app_;
    std::shared_ptr<EventHub> events_;
    std::shared_ptr<IoGate> gate_;
    std::unique_ptr<Io> io_;
    std::shared_ptr<CodeGuard> guard_;
    std::shared_ptr<ReplyBudget> replies_;
    Guarded<std::optional<RunningServer>> server_;
};

// The server's state with the eleven events of kForwardedEvents bridged from the sink. The
// listener stays in the sink and holds only the ring, so the server may end before it.
std::unique_ptr<RemoteServer> bridge_events(FanOutSink& sink, RemoteApp app);

// The page commands "remote_start", "remote_stop" and "remote_info": RemoteInfo as JSON, or
// the error text. They run on the caller's thread (the GTK main thread) and never wait for
// the network.
CommandResult remote_start(RemoteServer& server);
CommandResult remote_stop(RemoteServer& server);
CommandResult remote_info(RemoteServer& server);

// "http://<ip>:<port>/?key=<code>" for each IPv4 address in adapter and address order that
// is preferred and neither loopback (127/8) nor link-local (169.254/16); the code as it
// stands.
std::vector<std::string> remote_urls(const std::vector<Adapter>& adapters, std::string_view code,
                                     std::uint16_t port = kRemotePort);

}  // namespace qor
