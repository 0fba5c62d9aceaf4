// The page files for a tablet's browser: every GET or HEAD outside "/ws".
#pragma once

#include <string>
#include <string_view>

#include "assets/asset_store.hpp"
#include "remote/http_answers.hpp"

namespace qor {

// The 404 page: how to type the page address.
inline constexpr std::string_view kNotFoundPage =
    "<!doctype html><meta name=viewport content=\"width=device-width\"><title>QOR</title>"
    "<p style=\"font:16px system-ui;padding:16px\">Seite nicht gefunden. Adresse bitte so "
    "eingeben: <code>http://&lt;Mac&gt;:8455/?key=&lt;Code&gt;</code></p>";

// The Content-Type by the text after the path's last "." (the whole path without one),
// compared exactly: html, css, js, svg, png, else "application/octet-stream".
std::string_view page_content_type(std::string_view path);

// The User-Agent as it is logged: "-" when missing or not all visible ASCII and tabs.
std::string_view logged_user_agent(const HttpRequest& request);

struct PageAnswer {
    HttpResponse response;
    std::string log_line;  // "[remote] GET <path> (<agent>)", no line end
};

// The answer to a page request: a path with ".." gets the 404 page; a bare word (no "."
// and no "/") is a typed access code and is sent on to "/?key=<word>" (a "key=" in front
// dropped), logged as "/"; anything else is looked up in the store (200 with Cache-Control
// "no-cache" and the requested path's content type, or the 404 page). `assets` may be null.
PageAnswer serve_asset(const AssetStore* assets, const HttpRequest& request);

}  // namespace qor
