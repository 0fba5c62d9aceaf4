// The page lookup shared by the window's app scheme and the remote server: a request path
// becomes a store key, missing keys fall back to the start page, and a page gets the
// security policy extended with the store's script hashes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_store.hpp"

namespace qor {

struct Asset {
    std::string key;                    // the key that was found, such as "/index.html"
    std::string bytes;                  // uncompressed; a page's text with invalid UTF-8 replaced
    std::string content_type;           // by the found key's extension
    std::optional<std::string> policy;  // the Content-Security-Policy text, pages only
};

// Looks up a page path ("", "/", "index.html", "app/transport.js", possibly percent-encoded).
// Tries the path's key, then path + ".html", then path + "/index.html", then "index.html";
// none only when the store has no "/index.html". A page (found key ending ".html") gets
// `policy` extended by extend_policy; without a policy it gets none.
std::optional<Asset> lookup_asset(const AssetStore& store, std::string_view path,
                                  std::optional<std::string_view> policy = std::nullopt);

// The store key of a path: "/" + its components joined by "/"; "/" and "\" separate,
// empty and "." components are dropped, ".." stays.
std::string asset_key(std::string_view path);

// "%" and two hex digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

// Adds "'self'" (when missing) and the hashes to the policy's "script-src" directive,
// creating it when absent; no hashes leave the policy as it is. Directives are written
// back as "name source source", joined by "; ", in their original order.
std::string extend_policy(std::string_view policy, std::span<const std::string_view> script_hashes);

// "text/html", "text/css", "text/javascript", "image/svg+xml", "image/png", ... by the
// key's extension; "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view key);

}  // namespace qor
