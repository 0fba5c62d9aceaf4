// What several benchmarks share: simulated amplifiers in this process or in the amp-sim
// program, a temporary HOME, CPU clocks and quantiles.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "amp_sim/sim.hpp"
#include "platform/texts.hpp"
#include "test_networks.hpp"

extern char** environ;

namespace bench {

// `count` simulated amplifiers on hosts 2, 3, ... of the benchmark's subnet, without the
// search listener and without recording.
inline qor::Outcome<std::unique_ptr<amp_sim::Simulator>> start_simulators(
    const qor::test::TestNet& net, int count, std::size_t subnet = 0) {
    amp_sim::SimConfig config;
    config.search_listener = false;
    config.record = false;
    for (int i = 0; i < count; ++i) {
        config.amps.push_back({.address = net.text(static_cast<std::uint8_t>(i + 2), subnet)});
    }
    return amp_sim::Simulator::start(std::move(config));
}

// amp-sim (the path in QOR_AMP_SIM) serving the addresses until destroyed; `options` go
// before them (e.g. "--music", "1").
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& addresses,
                        const std::vector<std::string>& options = {}) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{QOR_AMP_SIM};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), addresses.begin(), addresses.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::size_t lines = 0;  // one per amplifier once every socket is bound
        char c = 0;
        while (pid_ > 0 && lines < addresses.size() && ::read(out[0], &c, 1) == 1)
            lines += c == '\n';
        ::close(out[0]);
        ready_ = pid_ > 0 && lines == addresses.size();
    }
    ~SimProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// HOME (and XDG_DATA_HOME below it) in a fresh folder, removed afterwards.
struct TempHome {
    TempHome() {
        std::string folder = (std::filesystem::temp_directory_path() / "qor-bench-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root = folder;
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome() { std::filesystem::remove_all(root); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::filesystem::path root;
};

inline double timespec_seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of one thread of this process.
inline double thread_cpu_seconds(pthread_t thread) {
    clockid_t id{};
    timespec t{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &t) != 0) return 0;
    return timespec_seconds(t);
}

// CPU time of this whole process (its children not included).
inline double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace bench
