// The command executor on a worker pool behind a started remote server, as the window wires
// it, and one tablet admitted on it: the set-up of the remote server's end-to-end tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/executor_server.hpp"
#include "../support/patience.hpp"
#include "commands/dispatcher.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"
#include "remote/websocket_session.hpp"
#include "tablet_client.hpp"

namespace qor::test {

class TabletOnServer {
public:
    // `adjust` changes the server's settings before it starts (its port, its page, the
    // commands behind it).
    explicit TabletOnServer(const std::function<void(RemoteApp&)>& adjust = {}) {
        RemoteApp remote = executor_behind_server(app, active, pool);
        if (adjust) adjust(remote);
        server = bridge_events(events, std::move(remote));
        auto started = server->start();
        if (!started) {
            problem = "the server did not start: " + started.error();
            return;
        }
        key = started->key;
        port = server->port().value_or(0);
        tablet.emplace(port);
        if (auto refused = tablet->open_ws(port, key)) {
            problem = "the tablet was not admitted: " + refused.message();
        }
    }
    ~TabletOnServer() {
        tablet.reset();
        server.reset();
    }
    TabletOnServer(const TabletOnServer&) = delete;
    TabletOnServer& operator=(const TabletOnServer&) = delete;

    // A command as the window calls it.
    CommandResult window(const std::string& cmd, const nlohmann::json& args) {
        return dispatch_command(app, active, cmd, args);
    }

    WorkerPool pool;
    FanOutSink events;
    const AppHandle app{.events = events, .clock = steady_clock()};
    ActiveSession active;
    std::unique_ptr<RemoteServer> server;
    std::string key;
    std::uint16_t port = 0;
    std::optional<TabletClient> tablet;
    std::string problem;  // empty once the tablet is admitted
};

// Stand-in commands for the server's own behaviour: "big" answers a text of `args` bytes;
// the long commands wait until released (or twice the patience runs out) and answer a text of
// `args` bytes when it is a number, else their name; anything else answers its args.
// Declared before the server, so it outlives the pool.
class StandInCommands {
public:
    // Puts these commands behind the server.
    std::function<void(RemoteApp&)> behind() {
        return [this](RemoteApp& remote) {
            remote.run_remote_request = [this](const std::string& cmd, const nlohmann::json& args) {
                return run(cmd, args);
            };
        };
    }

    CommandResult run(const std::string& cmd, const nlohmann::json& args) {
        if (cmd == "big") {
            ++bigs;
            return std::string(args.get<std::size_t>(), 'x');
        }
        if (!is_long_request(cmd)) return args;
        std::unique_lock lock(mutex_);
        ++started_;
        most_ = std::max(most_, ++waiting_);
        // Longer than a test waits for anything, so a test that fails is not freed by it.
        changed_.wait_for(lock, 2 * kPatience, [&] { return permits_ > 0; });
        if (permits_ > 0) --permits_;
        --waiting_;
        ++answered_;
        if (args.is_number_unsigned()) return std::string(args.get<std::size_t>(), 'x');
        return cmd;
    }

    // Lets `count` waiting long commands answer.
    void release(int count) {
        std::lock_guard lock(mutex_);
        permits_ += count;
        changed_.notify_all();
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    int most_waiting() const {  // at once, so far
        std::lock_guard lock(mutex_);
        return most_;
    }

    std::atomic<int> bigs{0};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    int started_ = 0;
    int answered_ = 0;
    int waiting_ = 0;
    int most_ = 0;
};

}  // namespace qor::test
