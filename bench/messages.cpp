// A tablet's largest text messages: what one 64 MiB message of each shape costs to read and
// answer (parse, args handed to a command that ignores them, reply), in time and in peak
// memory over the message's own size. Targets: every shape under 10 s and at most 8 times
// the message; a plain request (a long array of numbers) as few bytes per input byte as may be.
//
// Each shape runs in a child process of its own, so that its peak resident size
// (ru_maxrss) is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "remote/messages.hpp"

namespace {

constexpr std::size_t kMessageBytes = 64 * 1024 * 1024;

// {"id":1,"cmd":"x","args":<head><element>,<element>,...<tail>} of about kMessageBytes.
std::string message(std::string_view head, std::string_view element, std::string_view tail) {
    std::string text = R"({"id":1,"cmd":"x","args":)";
    text.reserve(kMessageBytes);
    text += head;
    std::size_t i = 0;
    while (text.size() + element.size() + tail.size() + 16 < kMessageBytes) {
        if (i++ > 0) text += ',';
        text += element;
    }
    text += tail;
    text += '}';
    return text;
}

// A member name of its own for each element of an object.
std::string object_message() {
    std::string text = R"({"id":1,"cmd":"x","args":{)";
    text.reserve(kMessageBytes);
    for (std::size_t i = 0; text.size() + 32 < kMessageBytes; ++i) {
        if (i > 0) text += ',';
        text += '"';
        text += std::to_string(i);
        text += "\":0";
    }
    text += "}}";
    return text;
}

std::string shape(int which) {
    switch (which) {
        case 0:
            return message("[", "{}", "]");
        case 1:
            return message("[", "[]", "]");
        case 2:
            return message("[", "0", "]");
        case 3:
            return message("[", "\"\"", "]");
        case 4:
            return object_message();
        case 5:
            return message("[", "[[[[[[[[[[0]]]]]]]]]]", "]");
        case 6:
            return message("[", "0.0123456789", "]");
        default:
            return message("\"", "abcdefghijklmnopqrstuvwxyz", "\"");
    }
}

const char* const kShapes[] = {"empty objects", "empty arrays",  "zeros",  "empty strings",
                               "one object",    "nested arrays", "floats", "one long string"};

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double seconds = 0;
    double cpu_seconds = 0;    // user and system, of the read and answer alone
    double peak_per_byte = 0;  // (peak resident - resident before the text) / message bytes
    std::size_t bytes = 0;
    bool answered = false;  // a reply with the request's id, not a refusal
};

Figures measure(int which) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const long before = resident_kib();
        std::string text = shape(which);
        Figures figures{.bytes = text.size()};
        const qor::RemoteCommandHandler ignore = [](const std::string&, const nlohmann::json&) {
            return qor::CommandResult(nullptr);
        };
        const double cpu_before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = qor::answer_text_message(ignore, std::move(text), 1);
        figures.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.answered = reply.starts_with(R"({"id":1)");
        figures.cpu_seconds = cpu_seconds() - cpu_before;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        figures.peak_per_byte = static_cast<double>(usage.ru_maxrss - before) * 1024 /
                                static_cast<double>(figures.bytes);
        (void)!::write(pipe_fds[1], &figures, sizeof figures);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Figures figures;
    if (::read(pipe_fds[0], &figures, sizeof figures) != sizeof figures) figures = {};
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return figures;
}

void BM_LargeMessage(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(kShapes[which]);
    Figures figures;
    for (auto _ : state) {
        figures = measure(which);
        if (figures.bytes == 0) {
            state.SkipWithError("the child process gave no figures");
            return;
        }
        state.SetIterationTime(figures.seconds);
    }
    state.counters["MiB"] = static_cast<double>(figures.bytes) / (1024 * 1024);
    state.counters["seconds"] = figures.seconds;
    state.counters["seconds_to_10s"] = figures.seconds / 10;
    state.counters["cpu_seconds"] = figures.cpu_seconds;
    state.counters["peak_per_byte"] = figures.peak_per_byte;
    state.counters["peak_to_8x"] = figures.peak_per_byte / 8;
    state.counters["answered"] = figures.answered ? 1 : 0;
}
BENCHMARK(BM_LargeMessage)
    ->DenseRange(0, 7)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
