// The main window: a GTK window with one web view showing the embedded page from the app
// scheme, the command bridge of the page object, event delivery to the page and the
// window's placement memory. Everything here runs on the GTK main thread, except
// PageEvents::emit, which any thread may call.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "app_context.hpp"
#include "bridge.hpp"
#include "platform/event_sink.hpp"
#include "platform/texts.hpp"

namespace qor::shell {

// Gives the program the name of its desktop entry, "local.qor": its application id on Wayland
// and both parts of its WM_CLASS on X11, so that task switchers show its windows under the
// entry. After gtk_init, which sets a class of its own, and before the first window.
void set_desktop_identity();

// Runs the function on the GTK main loop, after whatever is queued (and no sooner than
// `delay`); never waits.
void post_to_main(std::function<void()> task,
                  std::chrono::milliseconds delay = std::chrono::milliseconds::zero());

// Delivers events to the page's listeners: posted to the main loop, so the emitter never
// waits for the page. The events that queue up before the loop gets to them go to the page
// in one script call, in order; while they stream in, such calls are a heartbeat period
// (kSpacing) apart, since each call costs the page far more than the events in it, and
// twice that while more events come than about 32 amplifiers' heartbeats. Replies to the
// page's calls keep their place among the events and go at once. Name and payload go into
// the page's batch as they stand (the sink's contract makes them JSON). Events for a page
// that is gone or still loading are dropped.
class PageEvents final : public EventSink {
public:
    static constexpr std::chrono::milliseconds kSpacing{50};
    static constexpr std::chrono::milliseconds kBusySpacing{100};
    static constexpr double kBusyEventsPerSecond = 640;

    // The spacing after a call that brought `events` events, emitted within `since` of the
    // call before; `current` where that span is too short to tell.
    static std::chrono::milliseconds spacing_after(std::size_t events,
                                                   std::chrono::steady_clock::duration since,
                                                   std::chrono::milliseconds current);

    void emit(std::string_view name, std::string_view payload) override;

    struct Target;  // the window's side, shared with the deliveries posted to the main loop

private:
    friend class MainWindow;
    explicit PageEvents(std::shared_ptr<Target> target) : target_(std::move(target)) {}
    std::shared_ptr<Target> target_;
};

// The renderer's ends the window has met: one that ends within kSpan of kLimit - 1 others is
// one too many, and the page is not loaded again.
class RendererCrashes {
public:
    static constexpr std::size_t kLimit = 3;
    static constexpr std::chrono::seconds kSpan{60};

    // Notes an end at `now`; false when it is one too many.
    bool note(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> ends_;
};

class MainWindow {
public:
    // Creates the window hidden, at its configured size, with the start page loading. Its icon
    // is the theme's "local.qor" where the program is installed, else the built-in one.
    // `post` runs "call" jobs (the worker pool); `closed` runs when the window is gone.
    static Outcome<std::unique_ptr<MainWindow>> create(const AppContext& context,
                                                       WindowCommands commands,
                                                       CommandBridge::Post post,
                                                       std::function<void()> closed = {});
    ~MainWindow();

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Places the window where it was saved (when that still fits a monitor), shows it,
    // and from then on saves its placement on every move, resize and close request.
    void restore_window_state();
    void save_window_state();

    EventSink& page_events() { return events_; }

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    std::string_view label() const { return context_.window.label; }

    // Navigations and new windows refused so far.
    std::size_t refused_navigations() const { return refused_; }

    // Shown in place of the page once its renderer has ended too often.
    static constexpr std::string_view kGaveUpText =
        "The page stopped unexpectedly three times within a minute and is not loaded again.\n"
        "Amplifiers and tablets stay connected. Restart QOR to see the page again.";

private:
    MainWindow(const AppContext& context, WindowCommands commands, CommandBridge::Post post,
               std::function<void()> closed);

    static void serve_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    void give_up_page();

    // The steps of create, in order.
    void register_app_scheme();
    void add_page_object();
    bool make_view();
    void make_window();

    const AppContext& context_;
    CommandBridge bridge_;
    std::function<void()> closed_;
    std::shared_ptr<PageEvents::Target> target_;
    PageEvents events_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* retired_view_ = nullptr;  // held after give_up_page
    RendererCrashes crashes_;
    std::size_t refused_ = 0;
    bool listening_ = false;
};

}  // namespace qor::shell
