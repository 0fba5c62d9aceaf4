// The real program's start as a user sees it: from the spawn of qor to its window mapped,
// to the first frame in the page's dark background (#14181f), and to the first frame that
// shows the page itself, read from the screen every few milliseconds. A light frame before
// the dark one (the toolkit's light grey) is the flash the window must not show. Five starts
// (QOR_BENCH_STARTS), each in a fresh HOME; medians and the worst.
//
// QOR_BENCH_BINARY names another qor to start (an older build, for a comparison). Needs a
// display: run it under xvfb-run.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kBackground[3] = {0x14, 0x18, 0x1f};

// The viewable top-level window whose _NET_WM_PID is `pid`.
std::optional<Window> window_of(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return std::nullopt;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

enum class Frame { unpainted, light, dark, page };

// A grid of points over the window: all in the background colour is the dark frame, most
// dark with some other colours the page; a fifth light is the light frame; all else (black:
// nothing drawn yet) counts as not painted.
Frame frame_of(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return Frame::unpainted;
    // One row of pixels for each row of points: little to copy, so frames are read often.
    int points = 0, background = 0, dark = 0, light = 0;
    for (int gy = 1; gy < 24; ++gy) {
        XImage* row = XGetImage(display, window, 0, attributes.height * gy / 24,
                                static_cast<unsigned>(attributes.width), 1, AllPlanes, ZPixmap);
        if (!row) return Frame::unpainted;
        for (int gx = 1; gx < 24; ++gx) {
            const unsigned long pixel = XGetPixel(row, attributes.width * gx / 24, 0);
            const int rgb[3] = {static_cast<int>((pixel >> 16) & 255),
                                static_cast<int>((pixel >> 8) & 255),
                                static_cast<int>(pixel & 255)};
            int off = 0, top = 0;
            for (int c = 0; c < 3; ++c) {
                off = std::max(off, std::abs(rgb[c] - kBackground[c]));
                top = std::max(top, rgb[c]);
            }
            ++points;
            background += off <= 3;
            dark += top >= 8 && top < 90;
            light += top >= 150 && std::min({rgb[0], rgb[1], rgb[2]}) >= 150;
        }
        XDestroyImage(row);
    }
    if (background * 100 >= points * 97) return Frame::dark;
    if (light * 5 >= points) return Frame::light;
    if (dark * 10 >= points * 8) return Frame::page;
    return Frame::unpainted;
}

struct Start {
    double mapped_ms = -1, dark_ms = -1, page_ms = -1;
    bool flash = false;  // a light frame before the dark one
};

Start one_start(Display* display) {
    bench::TempHome home;
    const char* chosen = std::getenv("QOR_BENCH_BINARY");
    std::string binary = chosen ? chosen : QOR_BINARY;
    char* argv[] = {binary.data(), nullptr};
    pid_t pid = 0;
    Start start;
    const auto t0 = Steady::now();
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ) != 0) return start;
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); };
    std::optional<Window> window;
    while (ms() < 30000 && start.page_ms < 0) {
        if (!window) {
            window = window_of(display, pid);
            if (window) start.mapped_ms = ms();
        }
        if (window) {
            const Frame frame = frame_of(display, *window);
            const bool dark = frame == Frame::dark || frame == Frame::page;
            if (frame == Frame::light && start.dark_ms < 0) start.flash = true;
            if (dark && start.dark_ms < 0) start.dark_ms = ms();
            if (frame == Frame::page) start.page_ms = ms();
        }
        std::this_thread::sleep_for(3ms);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return start;
}

void WindowStart(benchmark::State& state) {
    // Windows come and go while they are looked at; an error is a window gone, not the end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const char* starts_text = std::getenv("QOR_BENCH_STARTS");
    const int starts = starts_text ? std::atoi(starts_text) : 5;
    for (auto _ : state) {
        std::vector<double> mapped, dark, page;
        int flashes = 0;
        for (int i = 0; i < starts; ++i) {
            const Start s = one_start(display);
            std::printf("start %d: mapped %.0f ms, first dark frame %.0f ms, page %.0f ms%s\n",
                        i + 1, s.mapped_ms, s.dark_ms, s.page_ms,
                        s.flash ? ", a light frame before the dark one" : "");
            mapped.push_back(s.mapped_ms);
            dark.push_back(s.dark_ms);
            page.push_back(s.page_ms);
            flashes += s.flash;
        }
        const double dark_after_map = bench::quantile(dark, 0.5) - bench::quantile(mapped, 0.5);
        std::printf(
            "window_start (%d starts): mapped %.0f ms (worst %.0f), first dark frame %.0f ms "
            "(worst %.0f; %.0f ms after mapping, target 0), page drawn %.0f ms (worst %.0f); "
            "starts with a light frame first: %d (target 0)\n",
            starts, bench::quantile(mapped, 0.5), bench::quantile(mapped, 1),
            bench::quantile(dark, 0.5), bench::quantile(dark, 1), dark_after_map,
            bench::quantile(page, 0.5), bench::quantile(page, 1), flashes);
        state.counters["mapped_ms"] = bench::quantile(mapped, 0.5);
        state.counters["first_dark_ms"] = bench::quantile(dark, 0.5);
        state.counters["page_ms"] = bench::quantile(page, 0.5);
        state.counters["light_first"] = flashes;
    }
    XCloseDisplay(display);
}
BENCHMARK(WindowStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
