// The remote server with stand-in commands and a fixture page, driven by the tablet tests.
//
//   remote_test_server [port]      (default 8455; 0 for any free port)
//
// Reads one window-side command per line from standard input and answers each with one
// JSON line on standard output:
//   start | stop | info       {"ok": RemoteInfo} or {"error": text}
//   port                      {"ok": the listening port, or null}
//   emit <name> <count> [pad] emits count events {"n":i} through the sink, each with a
//                             member "pad" of pad bytes when given, then {"ok":null}
//   held                      {"ok": how many "hold" requests wait}
//   release                   lets every waiting "hold" request answer, then {"ok":null}
//   quit                      ends the program
// Tablet commands: echo (answers args), fail (error args.text), emit {name, count},
// throw {text}, throw_other, hold, held (how many "hold" requests wait), sleep {ms},
// bad_utf8; the long commands (backup_amp, discover, ...) wait like hold and answer their
// name; anything else is unknown.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/asset_store.hpp"
#include "platform/event_sink.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"
#include "remote/websocket_session.hpp"

namespace {

using nlohmann::json;

// Requests that wait until the window side releases them.
class Hold {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        const unsigned round = round_;
        ++waiting_;
        changed_.wait(lock, [&] { return round_ != round; });
        --waiting_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++round_;
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned round_ = 0;
    int waiting_ = 0;
};

void emit(qor::EventSink& sink, const std::string& name, int count, std::size_t pad = 0) {
    const std::string padding = pad ? fmt::format(R"(,"pad":"{}")", std::string(pad, 'x')) : "";
    for (int i = 0; i < count; ++i) sink.emit(name, fmt::format(R"({{"n":{}{}}})", i, padding));
}

qor::CommandResult tablet_command(qor::EventSink& sink, Hold& hold, const std::string& cmd,
                                  const json& args) {
    if (cmd == "echo") return args;
    if (cmd == "fail") return qor::command_error(args.at("text").get<std::string>());
    if (cmd == "emit") {
        emit(sink, args.value("name", std::string("amp:status")), args.at("count").get<int>());
        return nullptr;
    }
    if (cmd == "throw") throw std::runtime_error(args.at("text").get<std::string>());
    if (cmd == "throw_other") throw 42;
    if (cmd == "hold") {
        hold.wait();
        return "released";
    }
    if (qor::is_long_request(cmd)) {
        hold.wait();
        return cmd;
    }
    if (cmd == "held") return hold.waiting();
    if (cmd == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(args.at("ms").get<int>()));
        return "slept";
    }
    if (cmd == "bad_utf8") return json{{"name", "Lautsprecher \xFF\xFE"}};
    return qor::command_error(fmt::format("Unbekannter Befehl: {}", cmd));
}

std::shared_ptr<const qor::AssetStore> fixture_page() {
    return std::make_shared<const qor::AssetStore>(qor::AssetStore::build({
        {"/index.html", "<!doctype html><title>QOR</title>index"},
        {"/style.css", "body{margin:0}"},
        {"/app/transport.js", "const transport = 1;\n"},
        {"/main.js", "start();\n"},
        {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/apple-touch-icon.png", std::string("\x89PNG\r\n\x1a\n", 8)},
    }));
}

std::string answer(const qor::CommandResult& result) {
    json line = result ? json{{"ok", *result}} : json{{"error", result.error()}};
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint16_t port =
        argc > 1 ? static_cast<std::uint16_t>(std::stoi(argv[1])) : qor::kRemotePort;
    qor::FanOutSink sink;
    qor::WorkerPool pool;
    Hold hold;
    auto server = qor::bridge_events(
        sink, {.assets = fixture_page(),
               .run_remote_request =
                   [&](const std::string& cmd, const json& args) {
                       return tablet_command(sink, hold, cmd, args);
                   },
               .post = [&pool](std::function<void()> job) { return pool.post(std::move(job)); },
               .port = port});

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        qor::CommandResult result = nullptr;
        if (command == "start") {
            result = qor::remote_start(*server);
        } else if (command == "stop") {
            result = qor::remote_stop(*server);
        } else if (command == "info") {
            result = qor::remote_info(*server);
        } else if (command == "port") {
            const auto bound = server->port();
            result = bound ? json(*bound) : json();
        } else if (command == "emit") {
            std::string name;
            int count = 0;
            std::size_t pad = 0;
            words >> name >> count >> pad;
            emit(sink, name, count, pad);
        } else if (command == "held") {
            result = hold.waiting();
        } else if (command == "release") {
            hold.release();
        } else if (command == "quit") {
            break;
        } else {
            result = qor::command_error("unknown: " + command);
        }
        std::cout << answer(result) << std::endl;
    }
    // Held requests must end before the pool can.
    hold.release();
    server.reset();
    return 0;
}
