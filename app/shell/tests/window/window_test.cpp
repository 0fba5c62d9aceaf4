// The real window under a display: a fixture page calls the commands, receives events,
// meets the security policy and the navigation lock; placement goes through the file.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "amp_sim/sim.hpp"
#include "commands/dispatcher.hpp"
#include "embedded_page.hpp"
#include "own_net.hpp"
#include "placement.hpp"
#include "platform/worker_pool.hpp"
#include "program_run.hpp"
#include "session_state.hpp"
#include "test_page.hpp"
#include "window.hpp"

// Declared outside the namespaces so that it names the C library's own variable;
// run_without_display copies the environment from it.
extern char** environ;

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the main loop until done() holds or `limit` passes (a guard against a hung test).
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The timer does nothing but wake the loop every 20 ms. The iteration below blocks until some
    // source is ready, so without the timer an idle loop would sleep past the deadline and not
    // look at done() again.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    // Asked once more, so a condition that came true in the last iteration still counts. After a
    // success done() therefore runs a second time: one that calls eval runs its script in the page
    // again and must give the same answer.
    return done();
}

// Runs `body` as an async function in the page; its value as JSON, or "error: ...". An
// answer that comes after `limit` finds its record still there and drops it.
std::string page_eval(WebKitWebView* view, const std::string& body,
                      std::chrono::seconds limit = 30s) {
    // Shared by the waiting function and the callback, both on the main thread, so it needs no
    // lock. Whichever comes first sets done; the one that comes second deletes the record. It is
    // on the heap because the callback may run after page_eval has returned.
    struct Result {
        bool done = false;
        std::string text;
    };
    auto* result = new Result;
    // The length -1 means that the body ends at its nul. The four nulls stand for no arguments,
    // the page's own script world, no source address and no way to cancel; in that world the body
    // sees the variables the page has set on window.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, &error);
            // A script that throws and a web process that ends both arrive here as an error.
            // Callers tell it from a value by the prefix: JSON text cannot start with "error:".
            if (error) {
                out->text = std::string("error: ") + error->message;
                g_error_free(error);
            } else {
                char* text = jsc_value_to_json(value, 0);
                // No JSON text comes back for a value such as undefined, so the word stands in for
                // it. Bodies run for their effect end in "return null" to give a plain "null".
                out->text = text ? text : "undefined";
                g_free(text);
                g_object_unref(value);
            }
            if (out->done)
                delete out;  // given up on
            else
                out->done = true;
        },
        result);
    if (!spin_until([&] { return result->done; }, limit)) {
        // The failure is recorded without ending the test, and the empty text returned equals no
        // JSON value, so a comparison with an expected answer fails as well.
        ADD_FAILURE() << "no answer within " << limit.count() << " s: " << body;
        result->done = true;
        return "";
    }
    std::string text = std::move(result->text);
    delete result;
    return text;
}

// The web processes this test program started that still run.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        // Entries that are not process folders, such as "self", turn into 0 here and are passed
        // over.
        if (pid <= 0) continue;
        std::ifstream in(fmt::format("/proc/{}/stat", pid));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may itself hold spaces or a closing parenthesis, so
        // the fields after it are counted from the last one in the text.
        const auto close = text.rfind(')');
        // The kernel keeps 15 characters of a process name, so the 16 of WebKitWebProcess lose
        // their last "s" here. Empty text, from a process that ended between the listing and the
        // read, fails the first check.
        if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        // After the name come the state letter and the parent's number. A killed child stays
        // listed as a zombie, state Z, until its parent collects it; counting it would make an
        // ended renderer look alive.
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid() && state != 'Z') {
            out.push_back(pid);
        }
    }
    if (proc) closedir(proc);
    return out;
}

// A file that is missing or cannot be opened reads as empty text. parse_state takes that for no
// state, so a test can poll with this before the window has written its file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The command executor behind the window's "call", as the program sets it up.
struct Executor {
    // Declared before app, whose initialiser uses it: members are set up in the order of their
    // declaration.
    FanOutSink events;
    AppHandle app{.events = events, .clock = steady_clock()};
    ActiveSession active;

    WindowCommands commands() {
        WindowCommands table;
        // The table holds a pointer to this Executor and no copy, so calls from the page act on
        // the same app and active session that the test itself can reach.
        table.call = [this](const std::string& cmd, const json& args) {
            return dispatch_command(app, active, cmd, args);
        };
        return table;
    }
};

// Gives each test its own home folder and, through open(), its own worker pool and window. A test
// that needs a saved place calls save_state() before open(), because open() restores the
// placement; size(), position() and eval() need the window that open() leaves in window_.
class WindowTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, as GTK is set up once in a process. The locale call has an
    // effect only before gtk_init_check; it keeps GTK from taking over the user's locale, with
    // which C functions could read and write numbers with a decimal comma.
    static void SetUpTestSuite() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // the test folders come and go
        gtk_disable_setlocale();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
        set_desktop_identity();
    }

    // The XDG variables are set as well as HOME, because one inherited from the caller would take
    // precedence and lead the window to the user's real folders. This has to happen before open(),
    // which reads the saved state. The thread recorded here is the one that runs the main loop.
    void SetUp() override {
        char pattern[] = "/tmp/qor-shell-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
        main_thread_ = std::this_thread::get_id();
    }

    // The window goes first because its post function hands jobs to pool_; the pool follows, and
    // the folder both may have used goes last. A failed removal is ignored and does not fail the
    // test.
    void TearDown() override {
        window_.reset();
        pool_.reset();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // The place that the program's own path gives with XDG_DATA_HOME set to home_/data.
    fs::path state_file() const { return home_ / "data" / "local.qor" / "window-state.json"; }

    void save_state(const std::string& text) {
        fs::create_directories(state_file().parent_path());
        std::ofstream(state_file(), std::ios::binary) << text;
    }

    // Opens the window on the page, restores its placement and waits for the page.
    MainWindow& open(const AssetStore& page, WindowCommands commands = {},
                     std::string_view extra_script = {}) {
        context_ = build_context(page);
        // The joined script is kept in a member and not in a local, so the text outlasts this call
        // along with context_, which is made to use it.
        page_script_ = std::string(context_.page_script) + std::string(extra_script);
        context_.page_script = page_script_;
        // A second open() in one test replaces the pool, so the test resets window_ before it: the
        // old window would otherwise outlive the pool that its jobs went to.
        pool_ = std::make_unique<WorkerPool>();
        auto made = MainWindow::create(
            context_, std::move(commands),
            [this](std::function<void()> job) { return pool_->post(std::move(job)); });
        EXPECT_TRUE(made) << (made ? "" : made.error());
        window_ = std::move(*made);
        window_->restore_window_state();
        // The embedded page loads slowly on a busy machine under the sanitizers.
        EXPECT_TRUE(spin_until(
            [&] {
                // Both conditions are needed: a loaded page says nothing about the window being on
                // the screen, and size() and position() mean something only once it is mapped.
                return !webkit_web_view_is_loading(window_->view()) &&
                       gtk_widget_get_mapped(GTK_WIDGET(window_->window()));
            },
            90s));
        return *window_;
    }

    // The size of the content in logical pixels as GTK knows it, which is what the page sees as
    // innerWidth and innerHeight.
    std::pair<int, int> size() const {
        int width = 0, height = 0;
        gtk_window_get_size(window_->window(), &width, &height);
        return {width, height};
    }

    std::pair<int, int> position() const {
        int x = 0, y = 0;
        gtk_window_get_position(window_->window(), &x, &y);
        return {x, y};
    }

    std::string eval(const std::string& body, std::chrono::seconds limit = 30s) {
        return page_eval(window_->view(), body, limit);
    }

    fs::path home_;
    // Set in SetUp; commands compare their own thread with it to show that they run elsewhere.
    std::thread::id main_thread_;
    AppContext context_;
    std::string page_script_;
    std::unique_ptr<WorkerPool> pool_;
    // Declared after pool_, so it would be destroyed before it even without TearDown.
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowTest, ShowsItsTitleAtTheConfiguredSizeWhenNothingIsSaved) {
    MainWindow& window = open(test_page());
    EXPECT_STREQ(gtk_window_get_title(window.window()), "QOR \u2013 Nolvara");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.window())));
    EXPECT_EQ(size(), std::pair(1100, 946));
    EXPECT_EQ(window.label(), "main");

    // The request is below the smallest size, so the window has to stop at 800x560 and not at
    // 300x200. The change arrives through the main loop, hence the wait.
    gtk_window_resize(window.window(), 300, 200);
    EXPECT_TRUE(spin_until([&] { return size() == std::pair(800, 560); }))
        << size().first << "x" << size().second;
}

// A property of the window as the window manager reads it: 32-bit items come as longs.
template <class Item>
std::vector<Item> window_property(GtkWindow* window, const char* name, const char* type) {
    GdkAtom actual_type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    std::vector<Item> out;
    // Reads from offset 0 with no practical limit on the length and leaves the property in place.
    // If the window lacks it, or it has another type, there are no items to copy and the result is
    // empty.
    if (gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)), gdk_atom_intern(name, FALSE),
                         gdk_atom_intern(type, FALSE), 0, G_MAXLONG, FALSE, &actual_type, &format,
                         &length, &data)) {
        const auto* items = reinterpret_cast<const Item*>(data);
        // The length counts bytes, not items: WM_CLASS with 20 bytes gives 20 chars, and 16 bytes
        // of longs, at 8 bytes each, give 2 items. The items are copied because the buffer is
        // freed next.
        out.assign(items, items + length / sizeof(Item));
        g_free(data);
    }
    return out;
}

// The sizes in _NET_WM_ICON, a list of width, height and as many pixels.
std::vector<std::pair<long, long>> icon_sizes(GtkWindow* window) {
    const auto icons = window_property<long>(window, "_NET_WM_ICON", "CARDINAL");
    std::vector<std::pair<long, long>> sizes;
    // Jumps from one icon's header to the next: a 32x32 icon takes 2 + 1024 items, so the 128x128
    // one starts at 1026 and, after another 2 + 16384, the 256x256 one at 17412. The check for two
    // remaining items keeps both reads inside the list.
    for (std::size_t at = 0; at + 2 <= icons.size(); at += 2 + icons[at] * icons[at + 1]) {
        sizes.emplace_back(icons[at], icons[at + 1]);
    }
    return sizes;
}

// The icon theme's search path for a test, put back at its end.
struct IconSearchPath {
    // The default theme is shared by the whole process. A path left changed would reach the
    // windows of later tests, so the destructor restores it even when an assertion ends the test
    // early.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** saved = nullptr;
    gint count = 0;

    explicit IconSearchPath(const std::string& folder) {
        // The old path has to be read before set() replaces it. GTK hands over a copy, which the
        // destructor puts back and then frees.
        gtk_icon_theme_get_search_path(theme, &saved, &count);
        set(folder);
    }
    ~IconSearchPath() {
        gtk_icon_theme_set_search_path(theme, const_cast<const gchar**>(saved), count);
        g_strfreev(saved);
    }
    void set(const std::string& folder) {
        // The array and the text it points to need to last only for the call, as GTK makes its own
        // copy of the path.
        const gchar* path[] = {folder.c_str()};
        gtk_icon_theme_set_search_path(theme, path, 1);
    }
};

// The task list shows the built-in icons, or the theme's "local.qor" once that is installed,
// and finds the desktop entry by the window's class.
TEST_F(WindowTest, CarriesTheBuiltInIconsOrTheThemesAndTheDesktopEntrysClass) {
    using Sizes = std::vector<std::pair<long, long>>;
    const std::string icons = (home_ / "icons").string();
    fs::create_directories(icons);
    // The folder is still empty and replaces the whole search path, so an icon of the same name
    // installed on the test machine cannot be found.
    IconSearchPath search(icons);  // no icon of the program installed

    MainWindow& window = open(test_page());
    // The property holds two texts, each ended by a nul: the instance name and the class.
    // "local.qor" has 9 characters, so the whole is 2 * 10 = 20 bytes; the explicit length keeps
    // the comparison from stopping at the first nul.
    const auto wm_class = window_property<char>(window.window(), "WM_CLASS", "STRING");
    EXPECT_EQ(std::string(wm_class.begin(), wm_class.end()),
              std::string("local.qor\0local.qor\0", 20));
    EXPECT_EQ(icon_sizes(window.window()), (Sizes{{32, 32}, {128, 128}, {256, 256}}));

    // Installed: the theme holds the icon under the entry's name.
    fs::create_directories(icons + "/hicolor/48x48/apps");
    // The index tells the theme which folders hold icons and of what size; a folder it does not
    // list would not be searched.
    const char* index =
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n";
    ASSERT_TRUE(g_file_set_contents((icons + "/hicolor/index.theme").c_str(), index, -1, nullptr));
    GdkPixbuf* installed = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(installed, 0x2080c0ff);
    ASSERT_TRUE(gdk_pixbuf_save(installed, (icons + "/hicolor/48x48/apps/local.qor.png").c_str(),
                                "png", nullptr, nullptr));
    g_object_unref(installed);
    search.set(icons);  // read the folder again
    window_.reset();
    // The one installed size replaces the three built-in ones; the two sets are not mixed.
    EXPECT_EQ(icon_sizes(open(test_page()).window()), (Sizes{{48, 48}}));
}

TEST_F(WindowTest, CallRunsTheCommandOffTheMainThreadAndAnswersValueOrErrorText) {
    // Atomic because the command sets it on a worker thread while the test reads it on the main
    // thread.
    std::atomic<bool> on_main{false};
    WindowCommands commands;
    // Stands in for the program's executor: a returned JSON value becomes the page's result, an
    // unexpected text its error. Its wording for an unknown command differs from the window's own,
    // so a row shows which of the two layers refused.
    commands.call = [&](const std::string& cmd, const json& args) -> CommandResult {
        if (std::this_thread::get_id() == main_thread_) on_main = true;
        if (cmd == "add") return args.at("a").get<int>() + args.at("b").get<int>();
        if (cmd == "set_channel_volume") return std::unexpected("Ungültiger Kanal: 7");
        if (cmd == "nothing") return nullptr;
        return std::unexpected("Unbekannter Befehl: " + cmd);
    };
    open(test_page(), std::move(commands));

    // The command is the one the window itself knows, such as "call"; the program's command
    // travels inside args as cmd. The args are JavaScript source and not JSON, so keys need no
    // quotes and undefined can be passed.
    struct Case {
        const char* name;
        const char* command;
        const char* args;
        const char* answer;
    };
    const Case cases[] = {
        {"result", "call", R"({cmd: "add", args: {a: 2, b: 3}})", R"({"ok":5})"},
        {"null result", "call", R"({cmd: "nothing", args: null})", R"({"ok":null})"},
        {"error text", "call", R"({cmd: "set_channel_volume", args: {channel: 7}})",
         R"({"error":"Ungültiger Kanal: 7"})"},
        {"unknown to the executor", "call", R"({cmd: "nope", args: {}})",
         R"({"error":"Unbekannter Befehl: nope"})"},
        {"no cmd", "call", R"({args: {}})",
         R"({"error":"Befehl call: Argument cmd fehlt oder ist ungültig"})"},
        {"cmd not text", "call", R"({cmd: 5, args: {}})",
         R"({"error":"Befehl call: Argument cmd fehlt oder ist ungültig"})"},
        {"no args", "call", R"({cmd: "add"})",
         R"({"error":"Befehl call: Argument args fehlt oder ist ungültig"})"},
        {"remote server not set up", "remote_info", "undefined",
         R"({"error":"Befehl remote_info: Zustand nicht verfügbar"})"},
        {"not a window command", "plugin:window|show", "{}",
         R"({"error":"Befehl plugin:window|show nicht gefunden"})"},
        {"not a window command", "set_size", "{width: 10, height: 10}",
         R"({"error":"Befehl set_size nicht gefunden"})"},
    };
    for (const Case& c : cases) {
        // Doubled braces are fmt's way to write single ones. The dump turns the command into a
        // quoted script string, and a rejected promise becomes {error: ...}, so success and
        // failure can both be compared as JSON text.
        std::string body = fmt::format(
            "try {{ return {{ok: await window.__QOR_SHELL__.invoke({}, {})}}; }}"
            " catch (e) {{ return {{error: e}}; }}",
            json(c.command).dump(), c.args);
        EXPECT_EQ(eval(body), c.answer) << c.name;
    }
    EXPECT_FALSE(on_main);
    // The refused set_size asked for 10x10; the window must not have moved from its configured
    // size.
    EXPECT_EQ(size(), std::pair(1100, 946));
}

TEST_F(WindowTest, CallReachesTheCommandExecutorAndItsEventsReachThePage) {
    Executor executor;
    FanOutSink& events = executor.events;
    MainWindow& window = open(test_page(), executor.commands());
    // The sink can be added only now, since it needs the open window. Commands run on a worker
    // thread, so the emit is called from there too.
    events.add([&window](std::string_view name, std::string_view payload) {
        window.page_events().emit(name, payload);
    });
    // The listener is set before the command that causes the event, since an event without a
    // listener is not kept for later.
    eval(
        "window.mutes = []; window.__QOR_SHELL__.listen('amp:mutes',"
        " (m) => window.mutes.push(m.payload)); return null;");

    // The command is pasted between plain quotes, so it must not contain one; args is again
    // JavaScript source.
    const auto call = [&](const char* cmd, const char* args) {
        return eval(
            fmt::format("try {{ return {{ok: await window.__QOR_SHELL__.invoke('call',"
                        " {{cmd: '{}', args: {}}})}}; }} catch (e) {{ return {{error: e}}; }}",
                        cmd, args));
    };
    EXPECT_EQ(call("sessions", "null"), R"({"ok":[]})");
    EXPECT_EQ(call("set_output_mute", "{channel: 1, flag: true}"),
              R"({"error":"Nicht verbunden"})");
    EXPECT_EQ(call("set_output_mute", "{flag: true}"),
              R"({"error":"Ungültige Argumente: missing field `channel`"})");
    EXPECT_EQ(call("set_mute_saved", "{key: 'k', saved: [true, false, false, true]}"),
              R"({"ok":null})");
    ASSERT_TRUE(spin_until([&] { return eval("return window.mutes.length") == "1"; }));
    EXPECT_EQ(eval("return window.mutes[0]"), R"({"k":[true,false,false,true]})");
}

TEST_F(WindowTest, EventsFromAnyThreadReachThePageListenersInOrder) {
    MainWindow& window = open(test_page());
    // Quotes, a line separator, raw line ends and a "__proto__" key can mean something else in
    // script source than in JSON. They show whether a payload reaches the listener as JSON.parse
    // would give it.
    const std::string payloads[] = {
        R"({"device_ip":"192.168.1.20","data":{"name":"Bühne \"links\"","gain":1.5}})",
        "{\"text\":\"line\u2028separator\"}",
        "null",
        R"({"text":"it's a \\, a \" and a \n","quote":"'"})",
        "{\r\n\t\"spaced\" : [ 1 , 2.5e3 ]\n}",
        R"({"__proto__":{"own":true}})",  // an own key, as JSON.parse makes it
    };
    std::thread emitter([&] {
        for (const std::string& payload : payloads) window.page_events().emit("amp:state", payload);
        // Sent under another name and last, so it must not raise the count of received events
        // above the six sent as "amp:state".
        window.page_events().emit("amp:level", R"({"other":true})");
    });
    // The main loop stands still during the join, so an emit that waited for the page would hang
    // here. The events are queued and delivered by the spinning below.
    emitter.join();
    ASSERT_TRUE(spin_until([&] { return eval("return window.received.length") == "6"; }));
    // Also when it comes alone and spelt with an escape.
    window.page_events().emit("amp:state", R"({"\u005f_proto__":{"own":true}})");
    ASSERT_TRUE(spin_until([&] { return eval("return window.received.length") == "7"; }));
    // Parsed values are compared, so spacing and key order, which the trip through the page may
    // change, do not matter.
    EXPECT_EQ(json::parse(eval("return window.received.slice(0, 5)")),
              json::array({json::parse(payloads[0]), json::parse(payloads[1]), nullptr,
                           json::parse(payloads[3]), json::parse(payloads[4])}));
    // Taken back out of the page, a "__proto__" key would be lost on the way.
    for (const char* at : {"5", "6"}) {
        // Checked inside the page: the object must keep the normal prototype, and the key must
        // show up as its own when written out. Pasted as an object literal, the payload would have
        // set the prototype instead.
        EXPECT_EQ(eval(fmt::format(R"(const last = window.received[{}];
            return [Object.getPrototypeOf(last) === Object.prototype, JSON.stringify(last)];)",
                                   at)),
                  R"([true,"{\"__proto__\":{\"own\":true}}"])");
    }
    EXPECT_EQ(eval("return window.removed.length"), "0");
}

// Emitted while the main loop is busy (here: before it runs again), the events reach the
// page in one script call: a microtask queued by the first listener runs only after the
// last. Listeners see what one call per event showed them: name and parsed payload, a
// listener added on the way from the next event on, a failing listener costing only
// itself. A reply to a page call comes after the events emitted
// before it, also those that would wait for the next call a frame later.
TEST_F(WindowTest, EventsOfOneTurnReachThePageInOneCallInOrderAndBeforeLaterReplies) {
    WindowCommands commands;
    // The commands are handed over before the window exists, so the lambda refers to this pointer,
    // which is filled in after open() and before the first call.
    MainWindow* shown = nullptr;
    commands.call = [&shown](const std::string&, const json&) -> CommandResult {
        shown->page_events().emit("amp:level", R"({"n":"first"})");
        std::this_thread::sleep_for(5ms);  // the first one is delivered meanwhile
        shown->page_events().emit("amp:level", R"({"n":"second"})");
        return 7;
    };
    MainWindow& window = open(test_page(), std::move(commands));
    shown = &window;
    // Each log entry holds the number of calls finished before it. The microtask that raises the
    // number waits until the running script call has ended, so entries of one call share a number.
    // The first listener throws each time, to show that the others still run.
    eval(R"(
        window.calls = 0;
        window.log = [];
        window.late = [];
        let open = false;
        const record = (message) => {
          if (!open) {
            open = true;
            queueMicrotask(() => { open = false; window.calls += 1; });
          }
          window.log.push([message.event, message.payload, window.calls]);
        };
        window.__QOR_SHELL__.listen("amp:level", () => { throw new Error("fails alone"); });
        window.__QOR_SHELL__.listen("amp:level", (message) => {
          record(message);
          if (message.payload.n === 2) {
            window.__QOR_SHELL__.listen("amp:level", (later) => window.late.push(later.payload.n));
          }
        });
        window.__QOR_SHELL__.listen("amp:heartbeat", record);
        return null;)");

    json expected = json::array();
    // Multiples of 3 go out as heartbeats, the rest as levels, which mixes two names in one
    // stream. The main loop does not run inside this loop, so all of it waits together; the
    // expected third value is 0 because no call has finished before.
    for (int n = 0; n < 40; ++n) {
        const char* name = n % 3 == 0 ? "amp:heartbeat" : "amp:level";
        window.page_events().emit(name, json{{"n", n}}.dump());
        expected.push_back({name, {{"n", n}}, 0});
        if (n == 30) window.page_events().emit("amp:slots", "[]");  // nobody listens
    }
    ASSERT_TRUE(spin_until([&] { return eval("return window.log.length") == "40"; }));
    EXPECT_EQ(json::parse(eval("return window.log")), expected);
    EXPECT_EQ(eval("return window.calls"), "1");
    json late = json::array();
    // The extra listener is added while event 2 is handled and must not see event 2 itself. Event
    // 3 is a heartbeat, so the first it gets is 4, then 5, 7, 8 and so on up to 38.
    for (int n = 3; n < 40; ++n) {
        if (n % 3 != 0) late.push_back(n);
    }
    EXPECT_EQ(json::parse(eval("return window.late")), late);

    // The first event may already have gone out when the second is emitted, so the number of calls
    // is not fixed here and slice drops it. What counts is the order: the reply comes after both
    // events, although the second was emitted right before the command returned.
    EXPECT_EQ(eval(R"(
        window.log = [];
        const answer = await window.__QOR_SHELL__.invoke("call", {cmd: "emit", args: null});
        window.log.push(["reply", answer]);
        return window.log.map((entry) => entry.slice(0, 2));)"),
              R"([["amp:level",{"n":"first"}],["amp:level",{"n":"second"}],["reply",7]])");
}

// A reply among streaming events goes at once and takes the place of the call that was
// waiting: the calls after it keep their spacing, however many replies came.
TEST_F(WindowTest, RepliesAmongStreamingEventsKeepTheCallsSpaced) {
    WindowCommands commands;
    commands.call = [](const std::string&, const json&) -> CommandResult { return nullptr; };
    MainWindow& window = open(test_page(), std::move(commands));
    // Counts script calls and not events: the first event of a call sets open, further ones return
    // at once, and the microtask at the end of the call adds one.
    eval(R"(
        window.calls = 0;
        let open = false;
        window.__QOR_SHELL__.listen("amp:level", () => {
          if (open) return;
          open = true;
          queueMicrotask(() => { open = false; window.calls += 1; });
        });
        return null;)");
    std::atomic<bool> streaming{true};
    std::thread emitter([&] {
        // With at least 2 ms between events there are at most 500 a second, below the 640 above
        // which the spacing grows, so the bound at the end can use the basic spacing.
        while (streaming) {
            window.page_events().emit("amp:level", "{}");
            std::this_thread::sleep_for(2ms);
        }
    });
    // Ten replies one after another while events stream in. If each of them left an extra waiting
    // call behind, the calls counted afterwards would come too close together.
    EXPECT_EQ(eval(R"(
        for (let i = 0; i < 10; i++) await window.__QOR_SHELL__.invoke("call", {cmd: "x", args: null});
        return null;)"),
              "null");
    const double before = std::stod(eval("return window.calls"));
    const auto start = std::chrono::steady_clock::now();
    // The main loop has to keep running during the measured second, because the calls to the page
    // are made from it; a plain sleep would count none.
    spin_until([&] { return std::chrono::steady_clock::now() - start >= 1s; });
    const double calls = std::stod(eval("return window.calls")) - before;
    // Taken after the second reading, so it covers the time that reading took as well. Dividing
    // durations gives a whole number: with a spacing of 50 ms, 1 s would allow 20 calls, and the 3
    // more make up for the edges of the span.
    const auto span = std::chrono::steady_clock::now() - start;
    streaming = false;
    emitter.join();
    EXPECT_LE(calls, span / PageEvents::kSpacing + 3);
}

TEST_F(WindowTest, PolicyBlocksInlineScriptsAndAdmitsTheOwnOnes) {
    open(test_page());
    EXPECT_EQ(eval("return window.sameOriginRan === true"), "true");
    EXPECT_EQ(eval("return window.inlineRan === undefined"), "true");
    // The outer eval is the fixture's helper, the inner one the page's own function, which the
    // policy refuses even for a script that was let in.
    EXPECT_EQ(eval("try { eval('1'); return 'ran'; } catch (e) { return 'blocked'; }"),
              "\"blocked\"");
}

TEST_F(WindowTest, RefusesOtherPagesNewWindowsAndPermissions) {
    MainWindow& window = open(test_page());
    // Copied into a string, because the text WebKit returns belongs to the view and may change
    // with the next navigation.
    const std::string start = webkit_web_view_get_uri(window.view());
    struct Case {
        const char* name;
        std::function<void()> attempt;
    };
    auto load = [&](const char* uri) {
        // The address is captured by value: a reference to the parameter would dangle once load
        // has returned, and the attempt runs later.
        return [&, uri] { webkit_web_view_load_uri(window.view(), uri); };
    };
    auto run = [&](const char* script) { return [&, script] { eval(script); }; };
    const Case cases[] = {
        {"http", load("http://127.0.0.1:9/")},
        {"file", load("file:///etc/hostname")},
        {"blank page", load("about:blank")},
        {"another host of the scheme", load("qor://elsewhere/index.html")},
        {"the page leaves", run("location.href = 'qor://elsewhere/index.html'")},
    };
    for (const Case& c : cases) {
        // The counter is read before the attempt and has to grow, since a refusal comes through
        // the main loop some time later. An unchanged address alone would prove nothing, as it is
        // also what one sees before the attempt has been handled.
        std::size_t refused = window.refused_navigations();
        c.attempt();
        EXPECT_TRUE(spin_until([&] { return window.refused_navigations() > refused; })) << c.name;
        EXPECT_EQ(webkit_web_view_get_uri(window.view()), start) << c.name;
        EXPECT_EQ(eval("return document.getElementById('marker') !== null"), "true") << c.name;
    }
    EXPECT_EQ(eval("return window.open('http://127.0.0.1:9/') === null"), "true");
    EXPECT_EQ(eval("return await Notification.requestPermission()"), "\"denied\"");
    EXPECT_EQ(eval("return await new Promise((done) => navigator.geolocation.getCurrentPosition("
                   "() => done('granted'), (e) => done(e.code)))"),
              "1");  // PERMISSION_DENIED

    // The counterpart to the rows above: a page of the same host may be opened, and the counter
    // must stay as it is. It is read anew because the attempts above have raised it.
    std::size_t refused = window.refused_navigations();
    eval("location.href = 'other.html'");
    EXPECT_TRUE(spin_until([&] {
        // Waits for the new address and for the end of loading, so that the title read next is
        // that of the new document.
        return std::string_view(webkit_web_view_get_uri(window.view())).ends_with("/other.html") &&
               !webkit_web_view_is_loading(window.view());
    }));
    EXPECT_EQ(eval("return document.title"), "\"other\"");
    EXPECT_EQ(window.refused_navigations(), refused);
}

// The first monitor's name and its logical top-left corner.
std::tuple<std::string, int, int> first_monitor() {
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    // A monitor without a model gets the empty name. The text belongs to GDK, so it is copied into
    // the result.
    return {model ? model : "", area.x, area.y};
}

TEST_F(WindowTest, ReturnsToTheSavedPlaceAndSavesWhereItIsMoved) {
    auto [monitor, left, top] = first_monitor();
    // Places are given relative to the monitor's corner, as the monitor need not start at 0,0. The
    // optional key maximized is left out.
    save_state(json{
        {"monitor", monitor}, {"x", left + 120}, {"y", top + 80}, {"width", 900}, {"height", 700}}
                   .dump());
    MainWindow& window = open(test_page());
    EXPECT_EQ(size(), std::pair(900, 700));
    EXPECT_EQ(position(), std::pair(left + 120, top + 80));

    gtk_window_move(window.window(), left + 300, top + 200);
    // The file is written some time after the move. Until then it is missing or holds the old x,
    // and the wait goes on; the full text is compared once the new x is there.
    ASSERT_TRUE(spin_until([&] {
        auto saved = parse_state(read_text(state_file()));
        return saved && saved->x == left + 300;
    }));
    EXPECT_EQ(read_text(state_file()),
              fmt::format("{{\n  \"monitor\": {},\n  \"x\": {}.0,\n  \"y\": {}.0,\n"
                          "  \"width\": 900.0,\n  \"height\": 700.0,\n  \"maximized\": false\n}}",
                          json(monitor).dump(), left + 300, top + 200));
}

TEST_F(WindowTest, ShowsAtTheConfiguredSizeWhenTheSavedPlaceIsUnusable) {
    auto [monitor, left, top] = first_monitor();
    // Builds a state that would be accepted and lays the changes over it, so that a row is
    // unusable for the one reason it names.
    auto state = [&](json changes) {
        json file = {{"monitor", monitor},
                     {"x", left + 120},
                     {"y", top + 80},
                     {"width", 900},
                     {"height", 700}};
        file.update(changes);
        return file.dump();
    };
    // Three texts cannot be read: no JSON, no x, and x given twice. The other three are valid
    // states whose place is unusable: far left of the monitor, far below it, and on a monitor that
    // is not there.
    const std::string files[] = {
        "{not json",
        R"({"monitor": "screen", "y": 80, "width": 900, "height": 700})",
        fmt::format(
            R"({{"monitor": {}, "x": 120, "x": 130, "y": 80, "width": 900, "height": 700}})",
            json(monitor).dump()),
        state({{"x", -100000}}),
        state({{"y", 100000}}),
        state({{"monitor", monitor + " (gone)"}}),
    };
    for (const std::string& file : files) {
        save_state(file);
        open(test_page());
        EXPECT_EQ(size(), std::pair(1100, 946)) << file;
        // Closed before the next round, which writes another file and replaces the pool.
        window_.reset();
    }
}

TEST_F(WindowTest, StartsTheEmbeddedPageOverTheShellTransport) {
    Executor executor;
    // Whatever goes wrong while the scripts load or start is kept for the test to read.
    open(embedded_page(), executor.commands(), R"js(
      window.pageFaults = [];
      const note = (text) => window.pageFaults.push(String(text));
      addEventListener("error", (event) => note(event.message));
      addEventListener("unhandledrejection", (event) => note(event.reason));
      document.addEventListener("securitypolicyviolation", (event) => note(event.violatedDirective));
    )js");
    EXPECT_EQ(eval("return document.title"), "\"QOR \u2013 Nolvara\"");
    EXPECT_EQ(eval("return [isRemote, typeof transport.remote]"), R"([false,"function"])");
    // Reading back what was just written shows that the page's origin is allowed to use local
    // storage.
    EXPECT_EQ(eval("localStorage.setItem('routing-compensation', 'false');"
                   "return localStorage.getItem('routing-compensation')"),
              "\"false\"");
    // The start-up settles without showing an error: every step ran.
    EXPECT_EQ(eval("await startup; const status = document.getElementById('status');"
                   "return [status.classList.contains('error'), status.textContent]"),
              R"([false,"Disconnected"])");
    EXPECT_EQ(eval("return window.pageFaults"), "[]");
    // Before the page's first frame the window shows the page's own background.
    GdkRGBA shown{};
    // GDK gives colours from 0 to 1 and the page from 0 to 255, so 0.2 becomes 51. Rounding is
    // needed, since cutting off could turn a value just below 51 into 50.
    webkit_web_view_get_background_color(window_->view(), &shown);
    EXPECT_EQ(eval("return getComputedStyle(document.body).backgroundColor"),
              fmt::format("\"rgb({}, {}, {})\"", std::lround(shown.red * 255),
                          std::lround(shown.green * 255), std::lround(shown.blue * 255)));
}

TEST_F(WindowTest, AnEndedRendererBringsThePageBackWithTheSessionUntilTheThirdInAMinute) {
    // Address 1 of the test net is the program's side and address 2 the simulated amplifier.
    const qor::test::TestNet& net = qor::test::own_net();
    auto sim = amp_sim::Simulator::start(
        {.amps = {{.address = net.text(2)}}, .search_listener = false, .record = false});
    ASSERT_TRUE(sim) << sim.error();
    FanOutSink events;
    AppHandle app{.events = events, .clock = steady_clock()};
    ActiveSession active;
    // Connected directly and before the page exists, so the page does not open the session itself:
    // at its start it has to find the running one, and it has to do so again after a crash.
    ASSERT_TRUE(dispatch_command(app, active, "connect",
                                 {{"localIp", net.text(1)}, {"deviceIp", net.text(2)}}));
    WindowCommands commands;
    commands.call = [&](const std::string& cmd, const json& args) {
        return dispatch_command(app, active, cmd, args);
    };
    MainWindow& window = open(embedded_page(), std::move(commands));
    events.add([&window](std::string_view name, std::string_view payload) {
        window.page_events().emit(name, payload);
    });
    // A page that has started anew and operates the session's amplifier.
    const std::string operating = fmt::format(R"([true,"{}"])", net.text(2));
    std::string seen;
    // The mark window.killed lives in the old page's memory. Finding it undefined proves that a
    // new page answers and not the old one before its end was noticed; the same address shows that
    // the session went on.
    auto page_back = [&] {
        seen = eval("await startup; return [window.killed === undefined, activeIp]");
        return seen == operating;
    };
    // The mark is not set yet, so this first wait looks at the address alone. The constant true
    // gives the answer the same form as operating.
    ASSERT_TRUE(spin_until([&] {
        seen = eval("await startup; return [true, activeIp]");
        return seen == operating;
    })) << seen;
    eval("window.killed = true; return null");

    // The page comes back after each end; the third end within the minute is one too many.
    // (A renderer killed before it has run anything would end WebKit itself.)
    testing::internal::CaptureStderr();
    for (int end = 1; end <= 3; ++end) {
        // Listed anew in every round, because the renderer started after the last end has another
        // process number.
        const std::vector<pid_t> renderers = web_processes();
        ASSERT_FALSE(renderers.empty()) << "no renderer before end " << end;
        for (pid_t pid : renderers) kill(pid, SIGKILL);
        // After the first end the page has to be back in full. After the second it is enough that
        // a script gives an answer, which shows that the new renderer has run something before it
        // is killed. After the third nothing may come back, so there is no wait here.
        if (end == 1) {
            EXPECT_TRUE(spin_until(page_back)) << "after the first end the page shows " << seen;
        } else if (end == 2) {
            EXPECT_TRUE(spin_until([&] { return (seen = eval("return 1")) == "1"; })) << seen;
        }
    }
    // Giving up puts a label with a message where the web view was, so the type of the window's
    // child tells the two states apart.
    const auto message = [&] { return GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(window.window()))); };
    EXPECT_TRUE(spin_until(message)) << "no message after the third end";
    // One line for each end, whatever else WebKit writes there.
    std::istringstream errors(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(errors, line);) {
        // WebKit and the graphics libraries may write to the same stream; only the program's own
        // lines are compared, in their order.
        if (line.starts_with("the page's web process")) lines.push_back(line);
    }
    const std::string again = "the page's web process crashed: the page is loaded again";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         again, again,
                         "the page's web process crashed, the third time within a minute: the "
                         "page is not loaded again; restart the program to see it"}));
    // The text can be read only if the child is a label; if the wait above failed, it is still the
    // web view.
    if (message()) {
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(window.window())))),
                  MainWindow::kGaveUpText);
    }
    EXPECT_TRUE(web_processes().empty()) << "a renderer was started again";
    (void)test::with_state(active, [](SessionState& s) {
        // Stopped by hand at the end of the test, while the simulator it talks to is still
        // running.
        if (s.session) s.session->stop();
    });
}

// Three ends within a minute are one too many; older ones are forgotten.
TEST(RendererCrashes, TheThirdEndWithinAMinuteIsOneTooMany) {
    using std::chrono::steady_clock;
    // Times are made up from a fixed start, so a minute passes without waiting for it.
    const steady_clock::time_point t0{};
    const struct {
        const char* name;
        std::vector<int> seconds;  // the ends
        bool last_reloads;
    } cases[] = {
        {"the first", {0}, true},
        {"the second", {0, 30}, true},
        {"the third within a minute", {0, 30, 59}, false},
        {"the third a minute after the first", {0, 30, 60}, true},
        {"spread out", {0, 50, 100, 150}, true},
        {"a fourth after giving up", {0, 1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        RendererCrashes crashes;
        bool reloads = true;
        // Only the answer to the last end is kept. For 0, 50, 100, 150 no three ends lie within 60
        // s, so it still reloads; for 0, 30, 59 the third falls within the minute and it does not.
        // An end exactly 60 s old no longer counts, as 0, 30, 60 shows.
        for (int s : c.seconds) reloads = crashes.note(t0 + std::chrono::seconds(s));
        EXPECT_EQ(reloads, c.last_reloads) << c.name;
    }
}

// Writes what the window shows to dir/name.png when a folder for the pictures is given.
void snapshot_to(WebKitWebView* view, const char* dir, const std::string& name) {
    if (!dir || !*dir) return;
    bool done = false;
    auto path = std::make_pair((fs::path(dir) / (name + ".png")).string(), &done);
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<std::pair<std::string, bool*>*>(data);
            // If no picture could be taken, no file is written, but the flag below is set all the
            // same so that the wait ends.
            if (cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                cairo_surface_write_to_png(surface, out->first.c_str());
                cairo_surface_destroy(surface);
            }
            *out->second = true;
        },
        &path);
    spin_until([&] { return done; });
}

// The embedded page with four simulated amplifiers, at the window's smallest size, its
// configured size and a laptop's screen: in every tab and in the detail views, no text
// sticks out of its frame and no two texts overlap. The measure is the page tests' own.
// QOR_LAYOUT_SHOTS names a folder for a picture of each view.
TEST_F(WindowTest, TextFitsItsFramesInEveryViewAtEverySize) {
    const qor::test::TestNet& net = qor::test::own_net();
    const std::string local = net.text(1);
    amp_sim::SimConfig config;
    // Hosts 2 to 5 are the four amplifiers; host 1 is the address the page itself uses.
    for (std::uint8_t host = 2; host <= 5; ++host)
        config.amps.push_back({.address = net.text(host)});
    auto sim = amp_sim::Simulator::start(config);
    ASSERT_TRUE(sim) << sim.error();

    Executor executor;
    FanOutSink& events = executor.events;
    // The amps answer on loopback, which no adapter lists: the address is the typed one.
    const std::string script =
        fmt::format("localStorage.setItem('varnek-desk:manualLocalIp', '{}');\n{}", local,
                    read_text(fs::path(QOR_UI_DIR) / "tests/support/text-layout.js"));
    MainWindow& window = open(embedded_page(), executor.commands(), script);
    events.add([&window](std::string_view name, std::string_view payload) {
        window.page_events().emit(name, payload);
    });
    // The search is started the way a user does it, by the button, after the page's start-up is
    // complete. The forwarding of events added above has to be in place first, so that nothing the
    // search reports is lost.
    EXPECT_EQ(eval("await startup; document.getElementById('search').click(); return null"),
              "null");
    // In quotes, because eval answers in JSON and an address comes back as a JSON string.
    const std::string first = fmt::format("\"{}\"", net.text(2));
    ASSERT_TRUE(spin_until([&] { return eval("return activeIp") == first; }, 60s))
        << eval("return document.getElementById('status').textContent");

    const char* shots = std::getenv("QOR_LAYOUT_SHOTS");
    const std::pair<int, int> sizes[] = {{800, 560}, {1100, 946}, {1366, 740}};
    for (auto [width, height] : sizes) {
        gtk_window_resize(window.window(), width, height);
        // Written as the page's JSON will be, without a space after the comma. The renderer learns
        // of a new size later than GTK does, so the page itself is asked before anything is
        // measured.
        const std::string inner = fmt::format("[{},{}]", width, height);
        ASSERT_TRUE(
            spin_until([&] { return eval("return [innerWidth, innerHeight]") == inner; }, 30s))
            << eval("return [innerWidth, innerHeight]");
        // The list of views comes from the script added to the page, so a view added there is
        // measured here too.
        for (const json& view : json::parse(eval("return layoutCheck.views"))) {
            const std::string name = view.get<std::string>();
            const auto check = [&] {
                // Dumping the name as JSON makes it a quoted script string. The limit is four
                // times the usual one.
                return eval(fmt::format("return await layoutCheck.check({})", view.dump()), 120s);
            };
            std::string faults = check();
            // A real finding is a JSON list, so this prefix means that the script failed or the
            // renderer ended, not that text is misplaced.
            if (faults.starts_with("error:")) {
                // A renderer that died under a busy machine's software GL is replaced and the
                // page started again: measure that view once more on the new page.
                ASSERT_TRUE(spin_until(
                    [&] { return eval("await startup; return activeIp !== null") == "true"; }, 60s))
                    << "after " << faults;
                faults = check();
            }
            EXPECT_EQ(faults, "[]") << width << "x" << height << " " << name;
            snapshot_to(window.view(), shots, fmt::format("window-{}x{}-{}", width, height, name));
        }
    }
}

// Calls twice as far apart while more than 640 events a second stream in, judged over a
// span of one heartbeat period at least; a quiet span goes back to the heartbeat period.
TEST(PageEventsSpacing, GrowsWithTheRateOfEventsAndFallsBackWhenItDrops) {
    const struct {
        // The events since the last call, the time since it and the spacing in force. 61 in 50 ms
        // are 1220 a second, so the spacing doubles to 100 ms; 32 in 50 ms are exactly 640 and
        // change nothing; 63 in 100 ms are 630, so it falls back to 50 ms. 9 in 10 ms would be 900
        // a second, but the span is under 50 ms and the current spacing stays.
        std::size_t events;
        std::chrono::milliseconds since, current, expected;
    } cases[] = {
        {61, 50ms, 50ms, 100ms},  // 64 amplifiers' heartbeats
        {31, 50ms, 50ms, 50ms},   // 32 of them
        {32, 50ms, 50ms, 50ms},   // just 640 a second
        {33, 50ms, 50ms, 100ms},  {122, 100ms, 100ms, 100ms},
        {63, 100ms, 100ms, 50ms}, {0, 100ms, 100ms, 50ms},  // the stream has stopped
        {1, 5000ms, 50ms, 50ms},                            // the first after a quiet spell
        {9, 10ms, 100ms, 100ms},  // a reply's call soon after: too short to tell
        {9, 10ms, 50ms, 50ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PageEvents::spacing_after(c.events, c.since, c.current), c.expected)
            << c.events << " events in " << c.since.count() << " ms";
    }
}

using qor::test::ProgramRun;

// Runs the program with the arguments and without a display, to its end.
ProgramRun run_without_display(std::vector<std::string> arguments) {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        // The equals sign belongs to the prefix, so a variable whose name merely begins with
        // DISPLAY is kept.
        if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=")) {
            kept.emplace_back(text);
        }
    }
    std::vector<char*> env;
    // Filled only after kept is complete: adding to kept could move its strings, and the pointers
    // taken before would dangle. The null entry at the end marks the end of the list, as for any
    // process environment.
    for (std::string& text : kept) env.push_back(text.data());
    env.push_back(nullptr);
    return qor::test::run_program(QOR_BINARY, std::move(arguments), env.data());
}

TEST(ProgramStart, WithoutADisplayEndsWithStatus101AndTheMessage) {
    const ProgramRun run = run_without_display({});
    // The status for a failed start differs from the 2 for a wrong command line, so a caller can
    // tell them apart.
    EXPECT_EQ(run.status, 101);
    EXPECT_TRUE(run.err.starts_with("App konnte nicht gestartet werden: ")) << run.err;
}

// The command line is answered before any display is needed.
TEST(ProgramStart, AnswersVersionHelpAndAnUnknownOptionWithoutADisplay) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        // Texts that the output has to contain. An empty one is found in every output and so
        // checks nothing.
        std::string out_has, err_has;
    };
    const Case cases[] = {
        {{"--version"}, 0, "QOR " QOR_VERSION "\n", ""},
        {{"--help"}, 0, "--version", ""},
        {{"--help"}, 0, "Usage:\n  qor [OPTION\u2026]", ""},
        {{"--help-gtk"}, 0, "--display=DISPLAY", ""},
        {{"--frobnicate"}, 2, "", "Unknown option --frobnicate; qor --help lists the options\n"},
        {{"extra-arg"}, 2, "", "Unexpected argument extra-arg; qor --help lists the options\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_without_display(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << ": " << run.err;
        EXPECT_NE(run.out.find(c.out_has), std::string::npos) << c.arguments[0] << ": " << run.out;
        EXPECT_NE(run.err.find(c.err_has), std::string::npos) << c.arguments[0] << ": " << run.err;
        // Needed because of those empty texts: a warning beside a correct answer, such as one
        // about the missing display, would otherwise go unnoticed.
        if (c.status == 0) {
            EXPECT_EQ(run.err, "") << c.arguments[0];
        }
    }
}

}  // namespace
}  // namespace qor::shell
