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
//   held                      {"ok": how many "hold" and long requests wait}
//   release [short]           lets every waiting "hold" request answer, and the long ones
//                             unless "short" is given, then {"ok":null}
//   read <count>              notes that a tablet has read count replies of "big"
//   lead                      {"ok": how many "big" requests ran ahead of the replies read,
//                             at most}
//   quit                      ends the program
// Tablet commands: echo (answers args), fail (error args.text), emit {name, count},
// throw {text}, throw_other, hold, held (how many "hold" and long requests wait), sleep {ms},
// bad_utf8, big (answers a text of args bytes); the long commands (backup_amp, discover,
// ...) wait like hold and answer their name; anything else is unknown.
#include <atomic>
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

// How far the "big" requests run ahead of the replies a tablet has read.
struct Lead {
    std::atomic<long> ran{0};
    std::atomic<long> read{0};
    std::atomic<long> most{0};

    void run() {
        const long ahead = ++ran - read.load();
        long seen = most.load();
        while (ahead > seen && !most.compare_exchange_weak(seen, ahead)) {}
    }
};

// The stand-ins' shared state.
struct Stand {
    explicit Stand(qor::EventSink& events) : sink(events) {}
    qor::EventSink& sink;
    Hold hold;       // "hold"
    Hold long_hold;  // the long commands
    Lead lead;
};

void emit(qor::EventSink& sink, const std::string& name, int count, std::size_t pad = 0) {
    const std::string padding = pad ? fmt::format(R"(,"pad":"{}")", std::string(pad, 'x')) : "";
    for (int i = 0; i < count; ++i) sink.emit(name, fmt::format(R"({{"n":{}{}}})", i, padding));
}

qor::CommandResult tablet_command(Stand& stand, const std::string& cmd, const json& args) {
    if (cmd == "echo") return args;
    if (cmd == "fail") return qor::command_error(args.at("text").get<std::string>());
    if (cmd == "emit") {
        emit(stand.sink, args.value("name", std::string("amp:status")),
             args.at("count").get<int>());
        return nullptr;
    }
    if (cmd == "throw") throw std::runtime_error(args.at("text").get<std::string>());
    if (cmd == "throw_other") throw 42;
    if (cmd == "hold") {
        stand.hold.wait();
        return "released";
    }
    if (qor::is_long_request(cmd)) {
        stand.long_hold.wait();
        return cmd;
    }
    if (cmd == "held") return stand.hold.waiting() + stand.long_hold.waiting();
    if (cmd == "big") {
        stand.lead.run();
        return std::string(args.get<std::size_t>(), 'x');
    }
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
    Stand stand(sink);
    auto server = qor::bridge_events(
        sink,
        {.assets = fixture_page(),
         .run_remote_request = [&](const std::string& cmd,
                                   const json& args) { return tablet_command(stand, cmd, args); },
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
            result = stand.hold.waiting() + stand.long_hold.waiting();
        } else if (command == "release") {
            std::string which;
            words >> which;
            stand.hold.release();
            if (which != "short") stand.long_hold.release();
        } else if (command == "read") {
            long count = 0;
            words >> count;
            stand.lead.read = count;
        } else if (command == "lead") {
            result = stand.lead.most.load();
        } else if (command == "quit") {
            break;
        } else {
            result = qor::command_error("unknown: " + command);
        }
        std::cout << answer(result) << std::endl;
    }
    // Held requests must end before the pool can.
    stand.hold.release();
    stand.long_hold.release();
    server.reset();
    return 0;
}
