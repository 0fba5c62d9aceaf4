// The program's entry: the command line, the application context built on a start-up thread, the
// window with its four page commands, the event sink, then the GTK main loop until the window
// closes. The process then ends at once: nothing is stopped or joined.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app_context.hpp"
#include "commands/dispatcher.hpp"
#include "embedded_page.hpp"
#include "platform/clock.hpp"
#include "platform/descriptors.hpp"
#include "platform/event_sink.hpp"
#include "platform/large_blocks.hpp"
#include "platform/system_error.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"
#include "window.hpp"

namespace {

constexpr int kFailure = 101;
constexpr int kUsageError = 2;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    std::_Exit(kFailure);
}

struct Startup {
    std::optional<qor::shell::AppContext> context;
    std::string error;
};

void* build_on_thread(void* data) {
    auto* startup = static_cast<Startup*>(data);
    try {
        startup->context = qor::shell::build_context(qor::embedded_page());
    } catch (const std::exception& e) {
        startup->error = e.what();
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
qor::shell::AppContext build_context_on_startup_thread() {
    Startup startup;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStack);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, build_on_thread, &startup);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        fail(fmt::format("unable to create thread with 8MiB stack: {}",
                         qor::system_error_text(error)));
    }
    pthread_join(thread, nullptr);
    if (!startup.context) {
        fail(fmt::format("the generated application context failed during creation: {}",
                         startup.error));
    }
    return *startup.context;
}

[[noreturn]] void usage_error(const std::string& reason) {
    fmt::print(stderr, "{}: {}; {} --help lists the options\n", g_get_prgname(), reason,
               g_get_prgname());
    std::exit(kUsageError);
}

// Reads the command line without a display: --help and --version answer and end the program,
// an unknown option or any other argument ends it with the reason; GTK's own options stay for
// gtk_init.
void read_options(int& argc, char**& argv) {
    gboolean version = FALSE;
    const GOptionEntry entries[] = {
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    GOptionContext* options = g_option_context_new(nullptr);
    g_option_context_set_summary(options, "Opens the QOR window.");
    g_option_context_add_main_entries(options, entries, nullptr);
    g_option_context_add_group(options, gtk_get_option_group(FALSE));
    // Help goes out in UTF-8 as it stands: the C locale would turn every "…" into "?".
    g_set_print_handler([](const gchar* text) { std::fputs(text, stdout); });
    GError* error = nullptr;
    const bool read = g_option_context_parse(options, &argc, &argv, &error);
    g_option_context_free(options);
    if (!read) {
        const std::string reason = error->message;
        g_error_free(error);
        usage_error(reason);
    }
    // The program takes no file or other argument.
    if (argc > 1) usage_error(fmt::format("Unexpected argument {}", argv[1]));
    if (version) {
        fmt::print("QOR {}\n", QOR_VERSION);
        std::exit(EXIT_SUCCESS);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // GTK must not switch the C locale: numbers are read and written in the C form.
    gtk_disable_setlocale();
    read_options(argc, argv);

    // Room for the tablets' connections beside the sessions, files and the window.
    qor::raise_descriptor_limit();
    qor::return_large_blocks();
    const qor::shell::AppContext context = build_context_on_startup_thread();

    if (!gtk_init_check(&argc, &argv)) {
        fail("App konnte nicht gestartet werden: no display to open the window on");
    }
    qor::shell::set_desktop_identity();

    // The process ends with _Exit, so none of these is ever destroyed: no session is
    // stopped and no thread joined at the end.
    qor::WorkerPool pool;
    qor::FanOutSink events;
    const qor::AppHandle app{.events = events, .clock = qor::steady_clock()};
    qor::ActiveSession active;
    auto post = [&pool](std::function<void()> job) { return pool.post(std::move(job)); };
    auto run_command = [&app, &active](const std::string& cmd, const nlohmann::json& args) {
        return qor::dispatch_command(app, active, cmd, args);
    };

    // The set-up hook's remote server state, subscribed to the page events.
    auto remote = qor::bridge_events(
        events, {.assets = std::make_shared<const qor::AssetStore>(qor::embedded_page()),
                 .run_remote_request = run_command,
                 .post = post});

    qor::shell::WindowCommands commands;
    commands.call = run_command;
    commands.remote_start = [&remote] { return qor::remote_start(*remote); };
    commands.remote_stop = [&remote] { return qor::remote_stop(*remote); };
    commands.remote_info = [&remote] { return qor::remote_info(*remote); };

    auto window =
        qor::shell::MainWindow::create(context, std::move(commands), post, [] { gtk_main_quit(); });
    if (!window) fail(fmt::format("App konnte nicht gestartet werden: {}", window.error()));
    events.add([&page = (*window)->page_events()](std::string_view name, std::string_view payload) {
        page.emit(name, payload);
    });

    // The set-up hook: place and show the window.
    (*window)->restore_window_state();
    gtk_main();

    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}
