/*
 * Turns a request path into a stored file with its content type and, for a page, its security
 * policy. The path is percent-decoded once, made valid UTF-8 and expanded into candidate keys,
 * each normalised by asset_key. The first key the store contains is decompressed. A page's policy
 * is the given one with the store's script hashes merged into it.
 */
#include "assets/lookup_asset.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "amp/text.hpp"

namespace qor {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string_view> split_blank(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. A "%" without two hex
// digits after it stays as it stands.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Rebuilds the path from its parts, taking "\" as a separator too and dropping empty and "."
// parts: "a//./b\c" becomes "/a/b/c". A ".." part is kept as an ordinary name, since keys are only
// compared with the store's and never opened as files.
std::string asset_key(std::string_view path) {
    std::string key = "/";
    std::size_t i = 0;
    // The bound includes the end so that an empty path still takes one round; the step past the
    // last separator then ends the loop.
    while (i <= path.size()) {
        std::size_t end = path.find_first_of("/\\", i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") {
            key.append(part);
            key.push_back('/');
        }
        i = end + 1;
    }
    // Each part left a "/" behind it, so the last one goes. With no parts this removes the initial
    // "/" and the key is empty.
    key.pop_back();
    return key;
}

// Splits the policy into directives, adds the hashes to the first script-src and joins it again
// with single blanks and "; ". For "default-src 'none'" and one hash H the result is "default-src
// 'none'; script-src 'self' H". The directives are views into the arguments, which must stay alive
// until the text is joined.
std::string extend_policy(std::string_view policy,
                          std::span<const std::string_view> script_hashes) {
    struct Directive {
        std::string_view name;
        std::vector<std::string_view> sources;
    };
    std::vector<Directive> directives;
    std::size_t i = 0;
    while (i <= policy.size()) {
        std::size_t end = policy.find(';', i);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_blank(policy.substr(i, end - i));
        if (!words.empty()) {
            directives.push_back({words.front(), {words.begin() + 1, words.end()}});
        }
        i = end + 1;
    }

    if (!script_hashes.empty()) {
        auto it = std::ranges::find(directives, std::string_view("script-src"), &Directive::name);
        if (it == directives.end()) {
            directives.push_back({"script-src", {}});
            // push_back may have moved the elements, so the old iterator can't be used.
            it = directives.end() - 1;
        }
        // A script-src directive replaces the default-src fallback for scripts, so the page's own
        // origin has to be named in it.
        if (std::ranges::find(it->sources, std::string_view("'self'")) == it->sources.end()) {
            it->sources.push_back("'self'");
        }
        it->sources.insert(it->sources.end(), script_hashes.begin(), script_hashes.end());
    }

    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out.append("; ");
        out.append(d.name);
        for (std::string_view source : d.sources) {
            out.push_back(' ');
            out.append(source);
        }
    }
    return out;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    }};
    // The order of the entries doesn't matter, as no extension listed is the ending of another.
    for (auto [extension, type] : kTypes) {
        if (key.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

std::optional<Asset> lookup_asset(const AssetStore& store, std::string_view path,
                                  std::optional<std::string_view> policy) {
    if (path.ends_with("/")) path.remove_suffix(1);
    // Decoded escapes can form any byte sequence, hence the UTF-8 step comes after decoding.
    std::string decoded = amp::to_valid_utf8(percent_decode(path));
    std::string_view rest = decoded;
    if (rest.empty()) {
        rest = "index.html";
    } else if (rest.front() == '/') {
        rest.remove_prefix(1);
    }

    std::string base(rest);
    // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last
    // makes an unknown path show the start page, so the lookup finds no key only in a store
    // without that page.
    const std::string candidates[] = {asset_key(base), asset_key(base + ".html"),
                                      asset_key(base + "/index.html"), "/index.html"};
    const std::string* found = nullptr;
    for (const std::string& key : candidates) {
        if (store.contains(key)) {
            found = &key;
            break;
        }
    }
    if (!found) return std::nullopt;

    auto bytes = store.get(*found);
    if (!bytes) return std::nullopt;
    Asset asset{.key = *found,
                .bytes = std::move(*bytes),
                .content_type = std::string(content_type_for(*found)),
                .policy = std::nullopt};
    if (found->ends_with(".html")) {
        asset.bytes = amp::to_valid_utf8(asset.bytes);
        if (policy) {
            auto hashes = store.hashes_for(*found);
            // With no hashes the policy keeps its directives and is merely respaced.
            asset.policy = extend_policy(*policy, hashes);
        }
    }
    return asset;
}

}  // namespace qor
