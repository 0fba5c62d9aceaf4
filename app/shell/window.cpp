#include "window.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "assets/lookup_asset.hpp"
#include "compositing.hpp"
#include "gl_renderer.hpp"
#include "placement.hpp"
#include "platform/paths.hpp"

extern "C" {
#include "icon_resource.h"
}

namespace qor::shell {

namespace {

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::optional<std::string> monitor_name(GdkMonitor* monitor) {
    const char* model = monitor ? gdk_monitor_get_model(monitor) : nullptr;
    if (!model || !*model) return std::nullopt;
    return std::string(model);
}

std::vector<Monitor> monitors_of(GdkDisplay* display) {
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // GDK reports logical pixels; the placement rules take physical ones and a scale.
        double scale = gdk_monitor_get_scale_factor(monitor);
        out.push_back({monitor_name(monitor), area.x * scale, area.y * scale, area.width * scale,
                       area.height * scale, scale});
    }
    return out;
}

// The reply to one page call, answered on the main thread. Owns a reference to the
// reply and to the script context its value is made in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    void answer(const std::string& text) {
        Owned<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// Paints the widget in the colour until what it holds draws: no light frame before the page.
void paint_background(GtkWidget* widget, std::string_view selector, std::string_view css_rule) {
    Owned<GtkCssProvider> provider(gtk_css_provider_new());
    const std::string css = fmt::format("{} {{ {} }}", selector, css_rule);
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The view's storage (localStorage of the app origin) lives in the program's folder, or
// where WebKit keeps it by default when there is no such folder.
WebKitWebContext* new_web_context() {
    auto data = app_data_folder();
    if (!data) return webkit_web_context_new();
    std::string base = (*data / "webview").string();
    std::string cache = (*data / "webview-cache").string();
    Owned<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    return webkit_web_context_new_with_website_data_manager(manager.get());
}

// The meters change small parts of the page many times a second. Composited, every frame is
// put together again whole (in software GL without a GPU: two cores at 16 amplifiers);
// painted directly, only what changed is painted. The choice is made once and said once.
void set_compositing_policy(WebKitSettings* settings) {
    static const Compositing policy = [] {
        CompositingChoice choice =
            choose_compositing(read_gl_renderer(), std::getenv(kGpuCompositingVariable));
        fmt::print(stderr, "{}\n", choice.line);
        return choice.policy;
    }();
    webkit_settings_set_hardware_acceleration_policy(
        settings, policy == Compositing::always ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// The built-in icons are every window's default; a window named after the installed theme's
// "local.qor" shows that one instead.
void set_default_icons() {
    static std::once_flag once;
    std::call_once(once, [] {
        qor_icons_register_resource();
        GList* icons = nullptr;
        for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
            const std::string path = fmt::format("/local/qor/icons/{}", file);
            GError* error = nullptr;
            if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), &error)) {
                icons = g_list_append(icons, icon);
            } else {
                fmt::print(stderr, "the window icon {} cannot be read: {}\n", file, error->message);
                g_error_free(error);
            }
        }
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    });
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
    }
    return "ended";
}

}  // namespace

void set_desktop_identity() {
    const std::string id(kAppIdentifier);
    g_set_prgname(id.c_str());
    gdk_set_program_class(id.c_str());
    g_set_application_name("QOR");
}

bool RendererCrashes::note(std::chrono::steady_clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= kSpan) ends_.pop_front();
    ends_.push_back(now);
    return ends_.size() < kLimit;
}

void post_to_main(std::function<void()> task, std::chrono::milliseconds delay) {
    GSource* source = delay > std::chrono::milliseconds::zero()
                          ? g_timeout_source_new(static_cast<guint>(delay.count()))
                          : g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)),
                          delete_task);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// What goes to the page, in the order it came: events and the replies to page calls. The
// events that queue up in a row go to the page in one script call. The view is cleared on
// the main thread when the window is destroyed.
struct PageEvents::Target {
    // Events (an open JSON array), or a reply.
    using Item = std::variant<std::string, std::function<void()>>;
    using Steady = std::chrono::steady_clock;

    WebKitWebView* view = nullptr;
    std::mutex mutex;
    std::deque<Item> queue;
    bool drain_posted = false;      // a drain is on its way to the main loop
    bool drain_at_once = false;     // ... and does not wait out the spacing
    std::uint64_t drain_token = 0;  // ... and this is its number; one posted before is void
    Steady::time_point last_drain{};
    std::size_t emitted = 0;  // events since then
    std::chrono::milliseconds spacing = PageEvents::kSpacing;
};

std::chrono::milliseconds PageEvents::spacing_after(std::size_t events,
                                                    std::chrono::steady_clock::duration since,
                                                    std::chrono::milliseconds current) {
    if (since < kSpacing) return current;
    const double rate = static_cast<double>(events) / std::chrono::duration<double>(since).count();
    return rate > kBusyEventsPerSecond ? kBusySpacing : kSpacing;
}

namespace {

// How a character of a JSON text is written in a single-quoted script string, or null where
// it stands as it is: outside its strings JSON has no control characters but white space,
// inside them none at all, and U+2028 and U+2029 may stand in a script string.
const char* escaped_in_script(char c) {
    switch (c) {
        case '\\':
            return "\\\\";
        case '\'':
            return "\\'";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        default:
            return nullptr;
    }
}

// Whether a script would read the JSON text as JSON.parse does. JSON is a subset of the
// script language but for one key: in an object literal "__proto__", however its letters
// are written, sets the prototype instead of making an own key.
bool reads_as_script(std::string_view json) {
    return json.find("__proto__") == std::string_view::npos &&
           json.find("\\u") == std::string_view::npos;
}

// The batch, an open JSON array, goes to the page as the argument of a plain call, which
// the script engine reads like a JSON text without compiling a script; where a script would
// read it otherwise, as a string literal that the page parses.
void deliver_events(WebKitWebView* view, const std::string& events) {
    if (!view) return;
    std::string script;
    script.reserve(events.size() + events.size() / 16 + 32);
    if (reads_as_script(events)) {
        script.append("__QOR_SHELL_DELIVER__(").append(events).append("]);");
    } else {
        script.append("__QOR_SHELL_DELIVER__('");
        std::size_t copied = 0;
        for (std::size_t at = 0; at < events.size(); ++at) {
            if (const char* escaped = escaped_in_script(events[at])) {
                script.append(events, copied, at - copied).append(escaped);
                copied = at + 1;
            }
        }
        script.append(events, copied).append("]');");
    }
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void drain(const std::shared_ptr<PageEvents::Target>& target, std::uint64_t token);

// Under the target's lock: the drain that replaces whichever was posted before.
void post_drain_after(const std::shared_ptr<PageEvents::Target>& target,
                      std::chrono::milliseconds delay) {
    target->drain_posted = true;
    post_to_main([target, token = ++target->drain_token] { drain(target, token); }, delay);
}

// On the main thread: everything queued so far, in order. After a delivery the next drain
// is set from here, a spacing later, so that events streaming in need not wake the main
// loop from their own thread; it finds the queue empty once the stream has stopped.
void drain(const std::shared_ptr<PageEvents::Target>& target, std::uint64_t token) {
    std::deque<PageEvents::Target::Item> items;
    {
        std::lock_guard lock(target->mutex);
        if (token != target->drain_token) return;
        items.swap(target->queue);
        const auto now = PageEvents::Target::Steady::now();
        target->spacing =
            PageEvents::spacing_after(target->emitted, now - target->last_drain, target->spacing);
        target->emitted = 0;
        target->last_drain = now;
        target->drain_posted = target->drain_at_once = false;
        if (!items.empty()) post_drain_after(target, target->spacing);
    }
    for (auto& item : items) {
        if (auto* events = std::get_if<std::string>(&item)) {
            deliver_events(target->view, *events);
        } else {
            std::get<std::function<void()>>(item)();
        }
    }
}

// Under the target's lock. While events stream in, one drain follows the one before by the
// spacing at least; the first event after a quiet spell and every reply go at once.
void post_drain(const std::shared_ptr<PageEvents::Target>& target, bool for_reply) {
    if (target->drain_posted && (target->drain_at_once || !for_reply)) return;
    const auto now = PageEvents::Target::Steady::now();
    const auto due = target->last_drain + target->spacing;
    target->drain_at_once = for_reply || now >= due;
    post_drain_after(target, target->drain_at_once
                                 ? std::chrono::milliseconds::zero()
                                 : std::chrono::ceil<std::chrono::milliseconds>(due - now));
}

void queue_reply(const std::shared_ptr<PageEvents::Target>& target, std::function<void()> reply) {
    std::lock_guard lock(target->mutex);
    target->queue.emplace_back(std::move(reply));
    post_drain(target, true);
}

}  // namespace

void PageEvents::emit(std::string_view name, std::string_view payload) {
    std::lock_guard lock(target_->mutex);
    auto& queue = target_->queue;
    if (queue.empty() || !std::holds_alternative<std::string>(queue.back())) {
        queue.emplace_back(std::string("["));
    }
    // The page reads a JSON array of each event's name and payload in turn.
    auto& events = std::get<std::string>(queue.back());
    if (events.size() > 1) events += ',';
    events.append("\"").append(name).append("\",").append(payload);
    ++target_->emitted;
    post_drain(target_, false);
}

MainWindow::MainWindow(const AppContext& context, WindowCommands commands, CommandBridge::Post post,
                       std::function<void()> closed)
    : context_(context),
      bridge_(std::move(commands), std::move(post)),
      closed_(std::move(closed)),
      target_(std::make_shared<PageEvents::Target>()),
      events_(target_) {}

Outcome<std::unique_ptr<MainWindow>> MainWindow::create(const AppContext& context,
                                                        WindowCommands commands,
                                                        CommandBridge::Post post,
                                                        std::function<void()> closed) {
    if (!context.assets) return std::unexpected(std::string("no embedded page"));
    std::unique_ptr<MainWindow> self(
        new MainWindow(context, std::move(commands), std::move(post), std::move(closed)));
    self->web_context_ = new_web_context();
    self->register_app_scheme();
    self->add_page_object();
    if (!self->make_view()) return std::unexpected(std::string("the web view cannot be created"));
    self->make_window();
    webkit_web_view_load_uri(self->view_, start_url(context).c_str());
    if (context.window.visible) gtk_widget_show(GTK_WIDGET(self->window_));
    return self;
}

void MainWindow::register_app_scheme() {
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_request, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context_), scheme.c_str());
}

// The message handler that answers the page's calls, and the page object's script.
void MainWindow::add_page_object() {
    content_ = webkit_user_content_manager_new();
    std::string handler(kMessageHandlerName);
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, handler.c_str(), nullptr);
    std::string page_script(context_.page_script);
    WebKitUserScript* script =
        webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
}

bool MainWindow::make_view() {
    auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                              "user-content-manager", content_, nullptr);
    if (!view) return false;
    view_ = WEBKIT_WEB_VIEW(view);
    target_->view = view_;
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    gtk_drag_dest_unset(GTK_WIDGET(view_));  // a dropped file must not open
    set_compositing_policy(webkit_web_view_get_settings(view_));
    return true;
}

// The window at its configured size around the view, in the page's background colour.
void MainWindow::make_window() {
    const WindowConfig& config = context_.window;
    const std::string background(config.background);
    GdkRGBA colour{};
    const bool known = gdk_rgba_parse(&colour, background.c_str());
    if (known) webkit_web_view_set_background_color(view_, &colour);
    set_default_icons();
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_icon_name(window_, std::string(kAppIdentifier).c_str());
    paint_background(GTK_WIDGET(window_), "window",
                     fmt::format("background-color: {};", background));
    if (known) {
        // The window system fills the window with it when it maps, before GTK draws at all.
        gtk_widget_realize(GTK_WIDGET(window_));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window_)), &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    std::string title(config.title);
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
    target_->view = nullptr;
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (retired_view_) g_object_unref(retired_view_);
    if (web_context_) g_object_unref(web_context_);
}

void MainWindow::serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = is_app_uri(uri ? uri : "")
                     ? lookup_asset(*self->context_.assets, path ? path : "", self->context_.policy)
                     : std::nullopt;
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gssize>(asset->bytes.size());
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    Owned<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (asset->policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", asset->policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Answered exactly once, on the main thread, whichever thread the bridge replies on.
    // Queued behind the events emitted before it, as the page would see them one by one.
    auto answer = [pending, target = self->target_](std::string text) {
        queue_reply(target, [pending, text = std::move(text)] {
            pending->answer(text);
            delete pending;
        });
    };

    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (!uri || !is_app_uri(uri) || !jsc_value_is_string(value)) {
        answer(reply_text(std::unexpected(std::string(kInvalidRequest))));
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    self->bridge_.handle(message, answer);
    return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Whatever the view cannot show would become a download.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    ++self->refused_;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void MainWindow::restore_window_state() {
    if (auto state = load_window_state()) {
        auto monitors = monitors_of(gtk_widget_get_display(GTK_WIDGET(window_)));
        if (auto plan = restore_plan(*state, monitors)) {
            gtk_window_resize(window_, static_cast<int>(std::lround(plan->width)),
                              static_cast<int>(std::lround(plan->height)));
            gtk_window_move(window_, static_cast<int>(std::lround(plan->x)),
                            static_cast<int>(std::lround(plan->y)));
            if (plan->maximize) gtk_window_maximize(window_);
        }
    }
    gtk_widget_show(GTK_WIDGET(window_));
    if (!listening_) {
        listening_ = true;
        g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    }
}

void MainWindow::save_window_state() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    WindowSnapshot snapshot;
    if (surface) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        snapshot.monitor = monitor_name(gdk_display_get_monitor_at_window(display, surface));
        snapshot.fullscreen = (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    snapshot.maximized = gtk_window_is_maximized(window_);
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    snapshot.scale = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    snapshot.outer_position = std::pair{x * scale, y * scale};
    snapshot.inner_size = std::pair{width * scale, height * scale};

    std::optional<State> saved;
    if (snapshot.maximized || snapshot.fullscreen) saved = load_window_state();
    if (auto state = state_to_save(snapshot, saved)) write_window_state(*state);
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<MainWindow*>(data)->save_window_state();
    return FALSE;
}

// Maximized or full screen switched on or off; focus changes are not saved.
gboolean MainWindow::on_window_state(GtkWidget*, GdkEvent* event, gpointer data) {
    constexpr auto kPlacement = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    if (event->window_state.changed_mask & kPlacement) {
        static_cast<MainWindow*>(data)->save_window_state();
    }
    return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<MainWindow*>(data)->save_window_state();
    return FALSE;
}

// The page takes the running sessions over at its start, so a new page is all it takes.
void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (!self->view_ || self->retired_view_) return;
    if (self->crashes_.note(std::chrono::steady_clock::now())) {
        fmt::print(stderr, "the page's web process {}: the page is loaded again\n",
                   termination_text(reason));
        webkit_web_view_load_uri(self->view_, start_url(self->context_).c_str());
        return;
    }
    fmt::print(stderr,
               "the page's web process {}, the third time within a minute: the page is not loaded "
               "again; restart the program to see it\n",
               termination_text(reason));
    self->give_up_page();
}

// A message on the window's background in place of the dead page; events go nowhere.
void MainWindow::give_up_page() {
    target_->view = nullptr;
    g_signal_handlers_disconnect_by_data(view_, this);
    retired_view_ = WEBKIT_WEB_VIEW(g_object_ref(view_));
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    const std::string text(kGaveUpText);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    paint_background(label, "label", "color: #e7ebf0; font-size: 15px; padding: 24px;");
    gtk_container_add(GTK_CONTAINER(window_), label);
    gtk_widget_show(label);
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->target_->view = nullptr;
    self->view_ = nullptr;
    self->window_ = nullptr;
    if (self->closed_) self->closed_();
}

}  // namespace qor::shell
