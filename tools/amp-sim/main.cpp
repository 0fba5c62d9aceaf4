// amp-sim: simulated amplifiers on loopback addresses, until SIGINT or SIGTERM.
//
//   amp-sim [--port N] [--music SEED] [--allow-non-loopback] ADDRESS[=NAME]...
//   amp-sim 127.0.0.2 127.0.0.3=Stage-Left-4x800
//
// --music SEED: meters move like music, the same for the same seed.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "amp_sim/sim.hpp"

namespace {

template <class T>
bool parse_whole(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
    fmt::print(stderr,
               "usage: amp-sim [--port N] [--music SEED] [--allow-non-loopback] "
               "ADDRESS[=NAME]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    amp_sim::SimConfig config{.record = false};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            unsigned port = 0;
            if (!parse_whole(argv[++i], port) || port == 0 || port > 65535) return usage();
            config.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--music" && i + 1 < argc) {
            std::uint64_t seed = 0;
            if (!parse_whole(argv[++i], seed)) return usage();
            config.music_seed = seed;
        } else if (arg == "--allow-non-loopback") {
            config.allow_non_loopback = true;
        } else if (arg.starts_with("-")) {
            return usage();
        } else {
            const auto eq = arg.find('=');
            amp_sim::AmpConfig amp{.address = std::string(arg.substr(0, eq))};
            if (eq != std::string_view::npos) amp.name = std::string(arg.substr(eq + 1));
            if (amp.name.size() > 32) {
                fmt::print(stderr, "amp-sim: name longer than 32 bytes: {}\n", amp.name);
                return 2;
            }
            config.amps.push_back(std::move(amp));
        }
    }
    if (config.amps.empty()) return usage();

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
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    (*sim)->stop();
    return 0;
}
