// The window under load: 64 (or 16) simulated amplifiers (the amp-sim program, a process of its
// own) connected through the window's command executor, their events delivered to the page.
// Samples for 20 s (QOR_BENCH_SECONDS) the CPU of the window's process without the session
// worker, of its main thread alone, and of its web process, and counts the events the page
// received. With a page whose listeners only count the target is window and web process
// together under 5 % of a core. With the embedded page, on the Output tab, the Input tab and
// the All Meter overview (at 16 amplifiers also the Routing and Preset tabs and the EQ and
// limiter views of Output A), with constant meter levels and with music-like ones (amp-sim
// --music): under 20 % at 16 amplifiers, under 40 % at 64, under 50 % with music-like levels,
// under 3 % with nothing connected. The page takes the sessions over at its start, as after a
// reload. Each run also prints how often the view drew, the rectangles and pixels of a draw,
// and the web process's page faults, priced at what a fresh page of shared memory costs this
// machine. WindowDrawFloor gives what the engine's drawing costs without the page: bars of its
// own that change every frame as meters with music do, or thin lines moved with each
// heartbeat as the history plots with constant levels, each against the target of that load.
//
// QOR_BENCH_ACCELERATION=always compares the composited mode with the window's own (never,
// which the variable may also name). QOR_BENCH_PROBE is a script the page runs before it is
// measured (a style sheet made with CSSStyleSheet: the page's content policy refuses <style>
// elements), and QOR_BENCH_REPORT an expression whose number is printed after each run.
// QOR_BENCH_WINDOW_SIZE (such as 1100x946) sizes the window and QOR_BENCH_SNAPSHOT names a PNG
// file for what the view shows after the run. The X server's CPU over the same time is printed
// apart. Needs a display: run it under xvfb-run. Addresses: 127.0.93.0/24 (the benchmark's
// subnet in the table of test networks); files in a temporary HOME.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "embedded_page.hpp"
#include "platform/worker_pool.hpp"
#include "session_state.hpp"
#include "support.hpp"
#include "window.hpp"
#include "window_bench_page.hpp"

namespace {

constexpr qor::test::TestNet kNet = qor::test::test_net("bench_window_events");

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kAmps = 64;

// The main loop alone, as the program runs it: a tick of the benchmark's own would count
// as the window's work.
void spin_for(Steady::duration span) {
    bool over = false;
    g_timeout_add(
        static_cast<guint>(std::chrono::ceil<std::chrono::milliseconds>(span).count()),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    while (!over) g_main_context_iteration(nullptr, TRUE);
}

bool spin_until(const std::function<bool()>& done, Steady::duration limit = 30s) {
    const auto until = Steady::now() + limit;
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Steady::now() < until) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// A number the page computes, or -1.
double page_number(WebKitWebView* view, const char* expression) {
    struct Result {
        bool done = false;
        double value = -1;
    } result;
    webkit_web_view_evaluate_javascript(
        view, expression, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            if (value) {
                if (jsc_value_is_number(value)) out->value = jsc_value_to_double(value);
                g_object_unref(value);
            }
            out->done = true;
        },
        &result);
    spin_until([&] { return result.done; });
    return result.value;
}

// CPU time (user and system) and minor page faults of this process's children named
// WebKitWebProcess.
struct WebProcessUse {
    double cpu_seconds = 0;
    double faults = 0;
};

WebProcessUse web_process_use() {
    WebProcessUse total;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    DIR* proc = ::opendir("/proc");
    if (!proc) return total;
    while (dirent* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream in(fmt::format("/proc/{}/stat", entry->d_name));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (parent != ::getpid()) continue;
        std::string skip;
        for (int i = 0; i < 5; ++i) fields >> skip;  // pgrp .. flags
        double faults = 0;
        fields >> faults;
        for (int i = 0; i < 3; ++i) fields >> skip;  // cminflt .. cmajflt
        double user = 0, system = 0;
        fields >> user >> system;
        total.cpu_seconds += (user + system) / static_cast<double>(ticks);
        total.faults += faults;
    }
    ::closedir(proc);
    return total;
}

// The X server this window draws to: the Xvfb or Xorg process whose arguments name the display
// of DISPLAY, or 0. Other displays' servers on this machine do not count.
int x_server_pid() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return 0;
    std::string name = display;
    if (const auto dot = name.find('.', name.find(':')); dot != std::string::npos) name.resize(dot);
    int found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream in(fmt::format("/proc/{}/cmdline", entry->d_name));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (std::size_t at = 0; at < text.size();) {
            const auto end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (args.size() < 2) continue;
        const std::string program = std::filesystem::path(args[0]).filename();
        if (program != "Xvfb" && program != "Xorg") continue;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == name) found = std::atoi(entry->d_name);
        }
    }
    ::closedir(proc);
    return found;
}

// CPU time (user and system) of one process, or 0.
double process_cpu_of(int pid) {
    if (pid <= 0) return 0;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Microseconds one page of fresh shared memory costs on its first write, as the web process
// pays for the new bitmap of each update it draws without compositing: on a virtual machine
// many times what it costs on bare metal.
double shared_page_fault_us() {
    static const double cost = [] {
        constexpr std::size_t kSize = 32 << 20;
        const int fd = ::memfd_create("fault-probe", 0);
        if (fd < 0 || ::ftruncate(fd, kSize) != 0) return 0.0;
        void* memory = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (memory == MAP_FAILED) return 0.0;
        const long page = ::sysconf(_SC_PAGESIZE);
        auto* bytes = static_cast<volatile char*>(memory);
        const auto start = Steady::now();
        for (std::size_t at = 0; at < kSize; at += page) bytes[at] = 1;
        const double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
        ::munmap(memory, kSize);
        return us / static_cast<double>(kSize / page);
    }();
    return cost;
}

// Counts the events on their way to the page and the amplifiers connected.
class CountingSink final : public qor::EventSink {
public:
    explicit CountingSink(qor::EventSink& page) : page_(page) {}
    void emit(std::string_view name, std::string_view payload) override {
        emitted.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(payload.size(), std::memory_order_relaxed);
        if (name == qor::kEventStatus && payload.starts_with(R"({"state":"connected")")) {
            connected.fetch_add(1);
        }
        page_.emit(name, payload);
    }
    std::atomic<std::uint64_t> emitted{0};
    std::atomic<std::uint64_t> bytes{0};  // of the payloads
    std::atomic<int> connected{0};

private:
    qor::EventSink& page_;
};

// The view's draws and the rectangles and pixels each was clipped to.
struct Drawn {
    std::uint64_t draws = 0;
    std::uint64_t rects = 0;
    double pixels = 0;
    void add(cairo_t* cr) {
        ++draws;
        cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
        if (list->status == CAIRO_STATUS_SUCCESS) {
            for (int i = 0; i < list->num_rectangles; ++i) {
                pixels += list->rectangles[i].width * list->rectangles[i].height;
            }
            rects += static_cast<std::uint64_t>(list->num_rectangles);
        }
        cairo_rectangle_list_destroy(list);
    }
};

// What the page shows while it is measured.
enum class View { counting, output, input, overview, routing, presets, eq, limiter };

struct Load {
    const qor::AssetStore& page;
    int amps = 0;
    View view = View::counting;
    bool music = false;
    double target_pct = 5;
    // A page drawn by a script of the benchmark's own in place of the view, and its name.
    std::string script{};
    const char* name = nullptr;
};

// Each view's name and how it opens: a script for a tab or the overview, or the class of its
// button in the first output strip for a detail view.
struct ViewPage {
    const char* name;
    const char* script;
    const char* button;
};

const ViewPage& view_page(View view) {
    static constexpr ViewPage pages[] = {
        // in the order of View
        {"counting page", "showTab('channels'); 1", nullptr},
        {"embedded page, Output tab", "showTab('channels'); 1", nullptr},
        {"embedded page, Input tab", "showTab('inputs'); 1", nullptr},
        {"embedded page, All Meter overview", "showOverview(true); 1", nullptr},
        {"embedded page, Routing tab", "showTab('routing'); 1", nullptr},
        {"embedded page, Preset tab", "showTab('presets'); 1", nullptr},
        {"embedded page, EQ view of Output A", nullptr, "band-open"},
        {"embedded page, limiter view of Output A", nullptr, "limiter-open"},
    };
    return pages[static_cast<std::size_t>(view)];
}

// A script that opens the view and gives 1 once it is open; a detail view's button is
// enabled once the operated amplifier's state has come.
std::string show_script(View view) {
    const ViewPage& page = view_page(view);
    if (!page.button) return page.script;
    return fmt::format(
        "(() => {{ const b = document.querySelector('#channels .{}'); if (!b || b.disabled) "
        "return 0; if (!b.closest('.eq-mode')) b.click(); return b.closest('.eq-mode') ? 1 : 0; "
        "}})()",
        page.button);
}

// Writes what the view shows to a PNG file.
void save_snapshot(WebKitWebView* view, const char* path) {
    struct Result {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } result;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            out->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            out->done = true;
        },
        &result);
    spin_until([&] { return result.done; });
    if (!result.surface) {
        std::fprintf(stderr, "window_events: no snapshot of the view\n");
        return;
    }
    if (cairo_surface_write_to_png(result.surface, path) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "window_events: cannot write %s\n", path);
    }
    cairo_surface_destroy(result.surface);
}

// The compositing mode the window runs with, after an override from the environment.
const char* acceleration_in(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (const char* wanted = std::getenv("QOR_BENCH_ACCELERATION")) {
        const std::string_view mode = wanted;
        const auto policy = mode == "always" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
        if ((mode == "never" || mode == "always") &&
            policy != webkit_settings_get_hardware_acceleration_policy(settings)) {
            webkit_settings_set_hardware_acceleration_policy(settings, policy);
            webkit_web_view_reload(view);  // the page starts in that mode
        }
    }
    switch (webkit_settings_get_hardware_acceleration_policy(settings)) {
        case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
            return "compositing off";
        case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
            return "compositing always";
        default:
            return "compositing on demand";
    }
}

void window_under_load(benchmark::State& state, const Load& load) {
    static const bool display = [] {
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != 0;
    }();
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const char* seconds_text = std::getenv("QOR_BENCH_SECONDS");
    const auto window_span = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 20);
    const int amps = load.amps;

    bench::TempHome home;

    std::vector<std::string> addresses;
    for (int i = 0; i < amps; ++i) addresses.push_back(kNet.text(static_cast<std::uint8_t>(i + 2)));
    std::unique_ptr<bench::SimProcess> sim;
    if (amps > 0) {
        const std::vector<std::string> options =
            load.music ? std::vector<std::string>{"--music", "1"} : std::vector<std::string>{};
        sim = std::make_unique<bench::SimProcess>(addresses, options);
        if (!sim->ready()) {
            state.SkipWithError("amp-sim did not start");
            return;
        }
    }

    {
        qor::shell::AppContext context = qor::shell::build_context(load.page);
        qor::WorkerPool pool;
        qor::ActiveSession active;
        std::unique_ptr<qor::shell::MainWindow> window;
        auto forward = std::make_unique<qor::FanOutSink>();
        CountingSink sink(*forward);
        qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};

        // The sessions run before the page starts; the page takes them over.
        for (int i = 0; i < amps; ++i) {
            auto connected = qor::dispatch_command(
                app, active, "connect", {{"localIp", kNet.text(1)}, {"deviceIp", addresses[i]}});
            if (!connected) {
                state.SkipWithError(connected.error().c_str());
                return;
            }
            spin_until([&] { return sink.connected.load() > i; }, 3s);
        }
        if (sink.connected.load() < amps) {
            state.SkipWithError("not every amplifier connected");
            return;
        }

        qor::shell::WindowCommands commands;
        commands.call = [&](const std::string& cmd, const json& args) {
            return qor::dispatch_command(app, active, cmd, args);
        };
        auto made = qor::shell::MainWindow::create(
            context, std::move(commands),
            [&pool](std::function<void()> job) { return pool.post(std::move(job)); });
        if (!made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        window = std::move(*made);
        const char* compositing = acceleration_in(window->view());
        forward->add([&page_events = window->page_events()](std::string_view name,
                                                            std::string_view payload) {
            page_events.emit(name, payload);
        });
        window->restore_window_state();
        if (const char* size = std::getenv("QOR_BENCH_WINDOW_SIZE")) {
            int width = 0, height = 0;
            if (std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
                gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->view()))),
                                  width, height);
            }
        }
        spin_until([&] { return !webkit_web_view_is_loading(window->view()); });

        if (load.view != View::counting) {
            // Every session taken over, the first amplifier operated, then the view shown.
            const bool taken = spin_until([&] {
                return page_number(window->view(),
                                   fmt::format("(typeof startup === 'object' && sessionStates.size"
                                               " === {} && (activeIp !== null) === {}) ? 1 : 0",
                                               amps, amps > 0)
                                       .c_str()) == 1;
            });
            if (!taken) {
                state.SkipWithError("the page did not take over every session");
                return;
            }
            const std::string show = show_script(load.view);
            if (amps > 0 &&
                !spin_until([&] { return page_number(window->view(), show.c_str()) == 1; })) {
                state.SkipWithError("the view did not open");
                return;
            }
        }
        if (!load.script.empty() && page_number(window->view(), load.script.c_str()) != 1) {
            state.SkipWithError("the benchmark's page script did not run");
            return;
        }
        if (const char* probe = std::getenv("QOR_BENCH_PROBE")) {
            // A comparison: a script run in the page before it is measured.
            page_number(window->view(), probe);
        }
        // The page settles: for some seconds after its start WebKit repaints the amp bar's
        // scroller on every frame, though nothing in it changes.
        spin_for(8s);
        // Each update the web process draws reaches the view as one draw, clipped to the
        // rectangles it painted.
        Drawn drawn;
        const gulong draw_handler =
            g_signal_connect(window->view(), "draw",
                             G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer out) -> gboolean {
                                 static_cast<Drawn*>(out)->add(cr);
                                 return FALSE;
                             }),
                             &drawn);

        const pthread_t main_thread = pthread_self();
        auto worker = [&]() -> std::optional<pthread_t> {
            return qor::test::with_state(active,
                                         [](qor::SessionState& s) -> std::optional<pthread_t> {
                                             if (!s.session) return std::nullopt;
                                             return s.session->native_thread();
                                         })
                .value_or(std::nullopt);
        }();
        for (auto _ : state) {
            const double delivered_before = page_number(window->view(), "window.delivered");
            const double calls_before = page_number(window->view(), "window.calls");
            const std::uint64_t emitted_before = sink.emitted.load();
            const std::uint64_t bytes_before = sink.bytes.load();
            const double process_before = bench::process_cpu_seconds();
            const double worker_before = worker ? bench::thread_cpu_seconds(*worker) : 0;
            const double main_before = bench::thread_cpu_seconds(main_thread);
            const WebProcessUse web_before = web_process_use();
            const int x_server = x_server_pid();
            const double x_before = process_cpu_of(x_server);
            const Drawn drawn_before = drawn;
            const auto start = Steady::now();
            spin_for(window_span);
            const double wall = std::chrono::duration<double>(Steady::now() - start).count();
            const WebProcessUse web_after = web_process_use();
            const double x_pct = 100 * (process_cpu_of(x_server) - x_before) / wall;
            const double web = web_after.cpu_seconds - web_before.cpu_seconds;
            const double faults = (web_after.faults - web_before.faults) / wall;
            const double draws = static_cast<double>(drawn.draws - drawn_before.draws);
            const double draws_per_s = draws / wall;
            // Rectangles and kilopixels of one draw.
            const double draw_rects =
                draws > 0 ? static_cast<double>(drawn.rects - drawn_before.rects) / draws : 0;
            const double draw_kpx =
                draws > 0 ? (drawn.pixels - drawn_before.pixels) / 1000 / draws : 0;
            const double main_loop = bench::thread_cpu_seconds(main_thread) - main_before;
            const double worker_cpu =
                (worker ? bench::thread_cpu_seconds(*worker) : 0) - worker_before;
            const double window_cpu = bench::process_cpu_seconds() - process_before - worker_cpu;
            const double emitted = static_cast<double>(sink.emitted.load() - emitted_before);
            const double bytes = static_cast<double>(sink.bytes.load() - bytes_before);
            // -1 for a page that does not count.
            const double delivered_after = page_number(window->view(), "window.delivered");
            const double delivered = delivered_before < 0 ? -1 : delivered_after - delivered_before;
            const double calls = page_number(window->view(), "window.calls") - calls_before;

            const double window_pct = 100 * window_cpu / wall;
            const double web_pct = 100 * web / wall;
            const double together = window_pct + web_pct;
            state.counters["window_pct"] = window_pct;
            state.counters["main_thread_pct"] = 100 * main_loop / wall;
            state.counters["web_process_pct"] = web_pct;
            state.counters["together_pct"] = together;
            state.counters["ratio_to_target"] = together / load.target_pct;
            state.counters["events_per_s"] = emitted / wall;
            state.counters["payload_kb_per_s"] = bytes / wall / 1000;
            state.counters["draws_per_s"] = draws_per_s;
            state.counters["web_faults_per_s"] = faults;
            if (x_server > 0) state.counters["x_server_pct"] = x_pct;
            const std::string counted =
                delivered < 0
                    ? std::string()
                    : fmt::format(" ({:.0f} counted by the page in {:.0f} script calls/s)",
                                  delivered / wall, calls / wall);
            std::printf(
                "window_events (%s, %d amplifiers, %s levels, %s): %.0f events/s (%.0f kB/s)%s, "
                "window %.2f %% of a core (main thread %.2f %%), web process %.2f %%, together "
                "%.2f %% (target < %.0f %%, ratio %.2f); session worker %.2f %%\n",
                load.name ? load.name : view_page(load.view).name, amps,
                load.music ? "music-like" : "constant", compositing, emitted / wall,
                bytes / wall / 1000, counted.c_str(), window_pct, 100 * main_loop / wall, web_pct,
                together, load.target_pct, together / load.target_pct, 100 * worker_cpu / wall);
            // Draws well under 60 a second with the web process near a full core: the page is
            // bound by CPU, and a saving buys frames, not CPU. The faults price the painting.
            const double fault_us = shared_page_fault_us();
            std::printf(
                "window_events drawing: %.1f draws/s of %.1f rectangles and %.1f kpx each; web "
                "process %.0f page faults/s at %.1f us each (this machine's first write to shared "
                "memory), about %.1f %% of a core\n",
                draws_per_s, draw_rects, draw_kpx, faults, fault_us, faults * fault_us / 1e4);
            // Apart from the target: the X server draws what the window hands it.
            if (x_server > 0) {
                std::printf("window_events X server (pid %d): %.2f %% of a core\n", x_server,
                            x_pct);
            } else {
                std::printf("window_events X server: not found for DISPLAY\n");
            }
            if (const char* report = std::getenv("QOR_BENCH_REPORT")) {
                std::printf("window_events report: %.3f\n", page_number(window->view(), report));
            }
            std::fflush(stdout);
        }
        if (const char* shot = std::getenv("QOR_BENCH_SNAPSHOT"))
            save_snapshot(window->view(), shot);
        // The worker emits into the sinks: it ends before they do.
        (void)qor::test::with_state(active, [](qor::SessionState& s) {
            if (s.session) s.session->stop();
        });
        g_signal_handler_disconnect(window->view(), draw_handler);
        window.reset();
        spin_for(200ms);
    }
}

void WindowIdle(benchmark::State& state) {
    window_under_load(state, {.page = qor::window_bench_page()});
}
BENCHMARK(WindowIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void WindowCountingPage(benchmark::State& state) {
    window_under_load(state, {.page = qor::window_bench_page(), .amps = kAmps});
}
BENCHMARK(WindowCountingPage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Few enough amplifiers that calls keep the heartbeat period.
void WindowCountingPageSixteenAmps(benchmark::State& state) {
    window_under_load(state, {.page = qor::window_bench_page(), .amps = 16});
}
BENCHMARK(WindowCountingPageSixteenAmps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void WindowEmbeddedPageIdle(benchmark::State& state) {
    window_under_load(state, {.page = qor::embedded_page(), .view = View::output, .target_pct = 3});
}
BENCHMARK(WindowEmbeddedPageIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What the engine's drawing costs without the page: on the counting page, bars that change
// every frame (as meters do with music) or thin lines moved with each heartbeat (as the
// history plots with constant levels), spread over the window's width as the strips are. The
// page's bars have a gradient anchored to the track and a 6 px glow.
struct FloorCase {
    const char* name;
    int count = 1;
    bool gradient = false;
    bool glow = false;
    int every_ms = 0;  // 0: every frame
    bool lines = false;
    bool whole_view = false;  // one element over the whole view whose colour changes
    double target_pct = 50;
};

constexpr FloorCase kFloorCases[] = {
    {.name = "floor: one plain bar, every frame"},
    {.name = "floor: 8 bars in the meters' look, every frame",
     .count = 8,
     .gradient = true,
     .glow = true},
    {.name = "floor: 40 bars in the meters' look, every frame",
     .count = 40,
     .gradient = true,
     .glow = true},
    {.name = "floor: 40 bars in the meters' look but without the glow, every frame",
     .count = 40,
     .gradient = true},
    {.name = "floor: the whole view in one colour, a new one every frame", .whole_view = true},
    {.name = "floor: 8 thin lines, every 50 ms",
     .count = 8,
     .every_ms = 50,
     .lines = true,
     .target_pct = 20},
};

std::string floor_script(const FloorCase& floor) {
    return fmt::format(R"((() => {{
  const count = {}, gradient = {}, glow = {}, everyMs = {}, lines = {}, wholeView = {};
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(`html, body {{ margin: 0; height: 100%; background: #14181f; }}
    .floor {{ position: absolute; bottom: 120px; width: 24px; height: 2px; background: #35d07f; }}
    .floor.line {{ width: 180px; }}
    .floor.gradient {{ border-radius: 3px 3px 0 0;
      background: linear-gradient(to top, #35d07f 0%, #35d07f 64.2%, #f5c542 82.5%, #ef5350 91.7%)
        left bottom / 100% 240px no-repeat; }}
    .floor.glow {{ box-shadow: 0 0 6px rgb(53 208 127 / 0.35); }}
    .floor.whole {{ inset: 0; width: auto; height: auto; }}`);
  document.adoptedStyleSheets = [sheet];
  const width = document.documentElement.clientWidth;
  const items = [];
  for (let i = 0; i < count; i++) {{
    const item = document.createElement('div');
    item.className = 'floor' + (lines ? ' line' : '') + (gradient ? ' gradient' : '') + (glow ? ' glow' : '') +
      (wholeView ? ' whole' : '');
    const step = lines ? 200 : 26;
    item.style.setProperty('left', `${{(16 + i * step) % Math.max(1, width - 200)}}px`);
    if (lines) item.style.setProperty('bottom', `${{120 + (i % 2) * 90}}px`);
    document.body.appendChild(item);
    items.push(item);
  }}
  let tick = 0;
  const move = () => {{
    tick++;
    for (let i = 0; i < count; i++) {{
      if (wholeView) items[i].style.setProperty('background', tick % 2 ? '#14181f' : '#151920');
      else if (lines) items[i].style.setProperty('bottom', `${{120 + (i % 2) * 90 + (tick % 40)}}px`);
      else items[i].style.setProperty('height', `${{20 + ((tick * 7 + i * 37) % 220)}}px`);
    }}
  }};
  if (everyMs) setInterval(move, everyMs);
  else {{ const frame = () => {{ move(); requestAnimationFrame(frame); }}; requestAnimationFrame(frame); }}
  return 1;
}})())",
                       floor.count, floor.gradient, floor.glow, floor.every_ms, floor.lines,
                       floor.whole_view);
}

void WindowDrawFloor(benchmark::State& state) {
    const FloorCase& floor = kFloorCases[state.range(0)];
    window_under_load(state, {.page = qor::window_bench_page(),
                              .target_pct = floor.target_pct,
                              .script = floor_script(floor),
                              .name = floor.name});
}
BENCHMARK(WindowDrawFloor)
    ->ArgName("case")
    ->DenseRange(0, std::size(kFloorCases) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Arguments: amplifiers, view (1 Output tab, 2 Input tab, 3 overview, 4 Routing tab, 5 Preset
// tab, 6 and 7 the EQ and limiter views of Output A), music-like levels.
void WindowEmbeddedPage(benchmark::State& state) {
    const int amps = static_cast<int>(state.range(0));
    const bool music = state.range(2) != 0;
    window_under_load(state, {.page = qor::embedded_page(),
                              .amps = amps,
                              .view = static_cast<View>(state.range(1)),
                              .music = music,
                              .target_pct = music       ? 50.0
                                            : amps > 16 ? 40.0
                                                        : 20.0});
}
BENCHMARK(WindowEmbeddedPage)
    ->ArgNames({"amps", "view", "music"})
    ->ArgsProduct({{16, 64}, {1, 2, 3}, {0, 1}})
    ->ArgsProduct({{16}, {4, 5, 6, 7}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
