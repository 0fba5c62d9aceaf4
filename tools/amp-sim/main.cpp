// amp-sim: simulated amplifiers on loopback addresses, until SIGINT or SIGTERM; --help lists
// its options.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "amp_sim/sim.hpp"

namespace {

// Exit status for a wrong command line; main() returns 1 when the simulator cannot start and 0
// after --help or a signal.
constexpr int kUsageError = 2;

constexpr std::string_view kHelp =
    "Usage: amp-sim [OPTION...] ADDRESS[=NAME]...\n"
    "Simulated amplifiers, one on each ADDRESS (port 45455), until SIGINT or SIGTERM.\n"
    "\n"
    "  --port N              the amplifiers' UDP port (default 45455)\n"
    "  --music SEED          meters move like music, the same for the same seed\n"
    "  --allow-non-loopback  allow addresses outside 127.0.0.0/8\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "NAME: the device name, at most 32 bytes (default SimAmp-4x800-NNN, NNN the address's\n"
    "last number). Example: amp-sim --music 7 127.0.0.2 127.0.0.3=Stage-Left\n";

// Accepts the text only if the number fills it: from_chars stops at the x of "80x", so end falls
// short of the text's end and the result is false. Empty text, a leading space and a plus sign
// fail too.
template <class T>
bool parse_whole(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

int usage_error(std::string_view reason) {
    fmt::print(stderr, "amp-sim: {}; amp-sim --help lists the options\n", reason);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing here reads the recorders, which would grow with each datagram for as long as the
    // program runs.
    amp_sim::SimConfig config{.record = false};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takes_value = arg == "--port" || arg == "--music";
        // Checked before the branches, so argv[++i] below finds a value.
        if (takes_value && i + 1 == argc) return usage_error(fmt::format("{} needs a value", arg));
        if (arg == "--help" || arg == "-h") {
            fmt::print("{}", kHelp);
            return 0;
        } else if (arg == "--port") {
            const std::string_view text = argv[++i];
            unsigned port = 0;
            // Parsed into an unsigned, so 65536 is refused here instead of becoming 0 in the cast.
            if (!parse_whole(text, port) || port == 0 || port > 65535) {
                return usage_error(fmt::format("--port {}: not a port from 1 to 65535", text));
            }
            config.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--music") {
            const std::string_view text = argv[++i];
            std::uint64_t seed = 0;
            if (!parse_whole(text, seed)) {
                return usage_error(fmt::format("--music {}: not a whole number", text));
            }
            config.music_seed = seed;
        } else if (arg == "--allow-non-loopback") {
            config.allow_non_loopback = true;
        } else if (arg.starts_with("-")) {
            return usage_error(fmt::format("unknown option {}", arg));
        } else {
            const auto eq = arg.find('=');
            amp_sim::AmpConfig amp{.address = std::string(arg.substr(0, eq))};
            if (eq != std::string_view::npos) amp.name = std::string(arg.substr(eq + 1));
            // The name field in the Dump has 32 bytes, and put_text() would cut a longer name
            // without a word.
            if (amp.name.size() > 32) {
                return usage_error(fmt::format("name longer than 32 bytes: {}", amp.name));
            }
            config.amps.push_back(std::move(amp));
        }
    }
    if (config.amps.empty()) return usage_error("no ADDRESS given");

    // Blocked before the simulator's thread starts, so only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto sim = amp_sim::Simulator::start(config);
    if (!sim) {
        fmt::print(stderr, "amp-sim: {}\n", sim.error());
        return 1;
    }
    for (std::size_t i = 0; i < (*sim)->size(); ++i) {
        amp_sim::SimAmp& amp = (*sim)->amp(i);
        fmt::print("{}:{}  {}  {}  {}\n", amp.address(), config.port, amp.name(),
                   amp.machine_name(), amp.mac());
    }
    // Output to a pipe or file is buffered, so without this a waiting script would not see the
    // list until exit.
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    (*sim)->stop();
    return 0;
}
