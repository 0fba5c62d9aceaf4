// page-e2e: the program's core as the window wires it (the command executor behind the
// remote server, every event fanned out to the tablets) with simulated amplifiers on
// loopback, for the page's end-to-end tests. Point HOME and the XDG variables at a
// temporary folder first: the access code and the libraries are written there.
//
//   page-e2e [--subnet K] [--amps N] [--page DIR]
//
//   --subnet K  amplifiers on 127.0.K.2, 127.0.K.3, ...; the page connects from 127.0.K.1
//               (default 230). One program holds a subnet: a second one on the same K ends
//               at once with exit status 3, so a test can try another K.
//   --amps N    number of amplifiers, 1 to 8 (default 2)
//   --page DIR  serve the page files of DIR instead of the embedded page
//
// Once ready it prints one JSON line:
//   {"url":"http://127.0.0.1:<port>/?key=<code>","port":...,"key":"...",
//    "local_ip":"127.0.K.1","amps":["127.0.K.2",...]}
// and then answers each line of standard input with one JSON line, {"ok": ...} or
// {"error": text}:
//   state <i>                  amplifier i's state as the simulator holds it (DeviceState)
//   speaker <i> <ch> <name>    renames a speaker at amplifier i, as if set at the amplifier
//   call <cmd> [json args]     runs a command through the executor, as the window does
//   remote stop|start          stops the remote server, or starts it again on its port
//   quit                       ends the program (so does the end of input)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "amp/device_json.hpp"
#include "amp/parse.hpp"
#include "amp_sim/sim.hpp"
#include "assets/asset_store.hpp"
#include "commands/active_session.hpp"
#include "commands/dispatcher.hpp"
#include "embedded_page.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kSpeakerName = 394;  // offset in a channel record, 16 bytes

struct Options {
    int subnet = 230;
    int amps = 2;
    std::optional<fs::path> page;
};

int usage() {
    std::cerr << "usage: page-e2e [--subnet K] [--amps N] [--page DIR]\n";
    return 2;
}

std::optional<int> number(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page files of a folder, chosen as the build's embedding chooses them.
qor::AssetStore page_from(const fs::path& dir) {
    static const std::regex kept(R"(.*\.(html|css|js|mjs|json|svg|png|ico|woff2|txt)$)");
    static const std::regex left_out(
        R"((^|.*/)(node_modules|tests?)/.*|(^|.*/)\..*|(^|.*/)package(-lock)?\.json$|.*\.test\.m?js$)");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), dir).generic_string();
        if (!std::regex_match(relative, kept) || std::regex_match(relative, left_out)) continue;
        files.emplace_back("/" + relative, read_file(entry.path()));
    }
    return qor::AssetStore::build(std::move(files));
}

constexpr int kSubnetTaken = 3;

// Claims the subnet for the program's life: a TCP listener on 127.0.K.1 at the session's
// port number (TCP, so the session's own UDP socket is not disturbed). -1 when taken.
int claim_subnet(int subnet) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(45454);
    address.sin_addr.s_addr = htonl((127u << 24) | (static_cast<unsigned>(subnet) << 8) | 1u);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void print(const json& line) {
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// The answer's line, as the window and the tablets are answered.
void answer(const qor::CommandResult& result) {
    std::cout << qor::command_reply_text(result) << std::endl;
}

class Bench {
public:
    Bench(amp_sim::Simulator& sim, const qor::AppHandle& app, qor::ActiveSession& active,
          qor::RemoteServer& remote)
        : sim_(sim), app_(app), active_(active), remote_(remote) {}

    // One line of standard input; false ends the program.
    bool run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty()) return true;
        if (command == "quit") return false;
        if (command == "state") {
            answer(state(words));
        } else if (command == "speaker") {
            answer(speaker(words));
        } else if (command == "call") {
            answer(call(words));
        } else if (command == "remote") {
            std::string what;
            words >> what;
            answer(what == "stop"    ? qor::remote_stop(remote_)
                   : what == "start" ? qor::remote_start(remote_)
                                     : qor::command_error("remote stop|start"));
        } else {
            answer(qor::command_error("unknown: " + command));
        }
        return true;
    }

private:
    amp_sim::SimAmp* amp(std::istringstream& words) {
        std::string index;
        words >> index;
        const auto i = number(index, 0, static_cast<int>(sim_.size()) - 1);
        return i ? &sim_.amp(static_cast<std::size_t>(*i)) : nullptr;
    }

    qor::CommandResult state(std::istringstream& words) {
        amp_sim::SimAmp* target = amp(words);
        if (!target) return qor::command_error("no such amplifier");
        const amp_sim::Bytes dump = target->dump();
        const auto parsed = amp::parse_dump(amp::ByteView(dump.data(), dump.size()));
        if (!parsed) return qor::command_error("the simulator's state does not decode");
        return amp::device_state_to_value(*parsed);
    }

    qor::CommandResult speaker(std::istringstream& words) {
        amp_sim::SimAmp* target = amp(words);
        std::string channel;
        words >> channel;
        const auto ch = number(channel, 0, 3);
        std::string name;
        std::getline(words >> std::ws, name);
        if (!target || !ch || name.size() > 16)
            return qor::command_error("speaker <i> <ch> <name>");
        amp_sim::Bytes dump = target->dump();
        amp_sim::put_text(
            dump, amp_sim::channel_record(static_cast<std::size_t>(*ch)) + kSpeakerName, 16, name);
        target->set_dump(std::move(dump));
        return nullptr;
    }

    qor::CommandResult call(std::istringstream& words) {
        std::string cmd;
        words >> cmd;
        std::string rest;
        std::getline(words >> std::ws, rest);
        json args = json::object();
        if (!rest.empty()) {
            args = json::parse(rest, nullptr, false);
            if (args.is_discarded()) return qor::command_error("the arguments are no JSON");
        }
        return qor::dispatch_command(app_, active_, cmd, args);
    }

    amp_sim::Simulator& sim_;
    const qor::AppHandle& app_;
    qor::ActiveSession& active_;
    qor::RemoteServer& remote_;
};

// A port that is free now, so that a stopped server can start again on the same one.
std::optional<std::uint16_t> free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::optional<std::uint16_t> port;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        if (arg == "--subnet") {
            const auto k = number(value, 1, 254);
            if (!k) return usage();
            options.subnet = *k;
        } else if (arg == "--amps") {
            const auto n = number(value, 1, 8);
            if (!n) return usage();
            options.amps = *n;
        } else if (arg == "--page") {
            options.page = fs::path(value);
        } else {
            return usage();
        }
    }

    const int claim = claim_subnet(options.subnet);
    if (claim < 0) {
        std::cerr << "page-e2e: subnet " << options.subnet << " is taken by another run\n";
        return kSubnetTaken;
    }
    const std::string prefix = fmt::format("127.0.{}.", options.subnet);
    amp_sim::SimConfig config{.record = false};
    json addresses = json::array();
    for (int i = 0; i < options.amps; ++i) {
        config.amps.push_back({.address = prefix + std::to_string(i + 2)});
        addresses.push_back(prefix + std::to_string(i + 2));
    }
    auto sim = amp_sim::Simulator::start(config);
    if (!sim) {
        std::cerr << "page-e2e: " << sim.error() << "\n";
        return 1;
    }

    auto assets = std::make_shared<const qor::AssetStore>(options.page ? page_from(*options.page)
                                                                       : qor::embedded_page());

    // As the window wires it: one pool, one sink, one command state for every caller.
    qor::WorkerPool pool;
    qor::FanOutSink events;
    const qor::AppHandle app{.events = events, .clock = qor::steady_clock()};
    int exit_code = 0;
    {
        qor::ActiveSession active;
        auto run_command = [&app, &active](const std::string& cmd, const json& args) {
            return qor::dispatch_command(app, active, cmd, args);
        };
        auto remote = qor::bridge_events(
            events,
            {.assets = assets,
             .run_remote_request = run_command,
             .post = [&pool](std::function<void()> job) { return pool.post(std::move(job)); },
             .port = free_port().value_or(0),
             .address = "127.0.0.1"});
        const auto started = qor::remote_start(*remote);
        const auto port = remote->port();
        if (!started || !port) {
            std::cerr << "page-e2e: " << (started ? "no port" : started.error()) << "\n";
            exit_code = 1;
        } else {
            const std::string key = (*started)["key"].get<std::string>();
            print({{"url", fmt::format("http://127.0.0.1:{}/?key={}", *port, key)},
                   {"port", *port},
                   {"key", key},
                   {"local_ip", prefix + "1"},
                   {"amps", addresses}});
            Bench bench(**sim, app, active, *remote);
            std::string line;
            while (std::getline(std::cin, line) && bench.run(line)) {}
        }
        remote.reset();
    }
    (*sim)->stop();
    ::close(claim);
    return exit_code;
}
