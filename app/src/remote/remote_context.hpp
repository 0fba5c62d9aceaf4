// What the program gives the remote server, and what every connection of a running server
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "assets/asset_store.hpp"
#include "network/interfaces.hpp"
#include "platform/clock.hpp"
#include "remote/code_guard.hpp"
#include "remote/connections.hpp"
#include "remote/event_hub.hpp"
#include "remote/messages.hpp"
#include "remote/reply_budget.hpp"

namespace qor {

inline constexpr std::uint16_t kRemotePort = 8455;

// Hands a job to the worker pool; false when the pool takes no more jobs.
using RemotePost = std::function<bool(std::function<void()> job)>;

// The application as the remote server uses it.
struct RemoteApp {
    std::shared_ptr<const AssetStore> assets;      // the embedded page
    RemoteCommandHandler run_remote_request;       // runs on a pool thread; may wait for minutes
    RemotePost post;                               // the worker pool
    std::uint16_t port = kRemotePort;              // 0: any free port
    std::string address = "0.0.0.0";               // the listening IPv4 address
    AdapterSource adapters = system_adapters;      // the local addresses, for the URLs
    const Clock* clock = &steady_clock();          // for the brake on wrong access codes
    std::size_t reply_budget = kReplyBudgetBytes;  // over all tablets
    std::size_t lane_turns = kLaneTurns;           // requests of the lanes at once
    // A tablet whose reply makes no progress this long, on `clock`, while the replies are
    // over the budget is closed.
    Clock::Duration stalled_write_limit = kStalledWriteLimit;
};

// The state every request handler of one running server receives.
struct RemoteContext {
    std::shared_ptr<const RemoteApp> app;
    std::string key;  // the access code as read when the server started
    std::shared_ptr<EventHub> events;
    std::shared_ptr<Connections> stop;  // the stop signal and the open connections
    std::shared_ptr<IoGate> gate;
    std::shared_ptr<CodeGuard> guard;      // the server's brake on wrong codes, over its restarts
    std::shared_ptr<ReplyBudget> replies;  // every tablet's, over the server's restarts
};

}  // namespace qor
