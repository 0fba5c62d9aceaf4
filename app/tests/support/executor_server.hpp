// The command executor behind the remote server as the window wires it, and the request
// frame a tablet sends it: for the remote server's tests and the tablet benchmarks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"

namespace qor::test {

// The executor on the pool, behind a server on a free loopback port, with no adapters.
inline RemoteApp executor_behind_server(const AppHandle& app, ActiveSession& active,
                                        WorkerPool& pool,
                                        std::shared_ptr<const AssetStore> assets = nullptr) {
    return {.assets = std::move(assets),
            .run_remote_request =
                [&app, &active](const std::string& cmd, const nlohmann::json& args) {
                    return dispatch_command(app, active, cmd, args);
                },
            .post = [&pool](std::function<void()> job) { return pool.post(std::move(job)); },
            .port = 0,
            .address = "127.0.0.1",
            .adapters =
                [] { return std::expected<std::vector<Adapter>, int>(std::vector<Adapter>{}); }};
}

// {"id", "cmd", "args"}, as a tablet's page sends a command.
inline std::string request_frame(std::uint64_t id, std::string_view cmd,
                                 const nlohmann::json& args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

}  // namespace qor::test
