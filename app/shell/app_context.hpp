// The fixed description of the application: identity, the one window, the page's security
// policy, the shell's page object and the embedded page. Built once at start-up and read
// from every thread afterwards.
#pragma once

#include <string_view>

#include "assets/asset_store.hpp"

namespace qor::shell {

struct WindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";  // a page of the asset store
    std::string_view title = "QOR \u2013 Nolvara";
    int width = 1100;
    int height = 946;
    int min_width = 800;
    int min_height = 560;
    bool visible = false;  // shown by the set-up hook once its placement is restored
    // The page's own background (--bg of its style sheet), shown before its first frame.
    std::string_view background = "#14181f";
};

// Pages come from this scheme and origin only; nothing else loads in the window.
inline constexpr std::string_view kAppScheme = "qor";
inline constexpr std::string_view kAppOrigin = "qor://localhost";

// Sent with every page as its Content-Security-Policy header, extended with the store's
// script hashes (lookup_asset).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost";

// The name of the script message handler the page object posts to.
inline constexpr std::string_view kMessageHandlerName = "qor";

struct AppContext {
    std::string_view product_name = "QOR";
    std::string_view version = "1.0.0";
    std::string_view identifier = "local.qor";
    WindowConfig window;
    std::string_view policy = kContentSecurityPolicy;
    // Runs before the page's own scripts in every page of the window: defines the global
    // window.__QOR_SHELL__ with invoke(command, args) and listen(event, handler).
    std::string_view page_script;
    const AssetStore* assets = nullptr;
};

AppContext build_context(const AssetStore& assets);

// "qor://localhost/" + the configured start page.
std::string start_url(const AppContext& context);

// Whether a URI is one of the program's own pages; the window refuses all others.
bool is_app_uri(std::string_view uri);

}  // namespace qor::shell
