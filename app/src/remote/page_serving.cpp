/*
 * Turns one page request into a response and the line to log for it. serve_asset first reduces the
 * target to a store path, then tries in turn a refusal, a redirect to the start page and a lookup,
 * so an earlier case hides the later ones.
 */
#include "remote/page_serving.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "assets/lookup_asset.hpp"

namespace qor {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kKeyPrefix = "key=";

HttpResponse not_found(const HttpRequest& request) {
    return make_answer(request, http::status::not_found, kHtml, std::string(kNotFoundPage));
}

std::string log_line(std::string_view path, const HttpRequest& request) {
    return fmt::format("[remote] GET {} ({})", path, logged_user_agent(request));
}

}  // namespace

std::string_view page_content_type(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    if (extension == "html") return kHtml;
    if (extension == "css") return "text/css; charset=utf-8";
    if (extension == "js") return "text/javascript; charset=utf-8";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "png") return "image/png";
    return "application/octet-stream";
}

// The result may view the request's own header, so it must not outlive the request. Control
// characters such as line breaks give "-", which keeps a log entry on one line.
std::string_view logged_user_agent(const HttpRequest& request) {
    const auto found = request.find(http::field::user_agent);
    if (found == request.end()) return "-";
    const std::string_view agent = found->value();
    const bool plain =
        std::ranges::all_of(agent, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    return plain ? agent : std::string_view("-");
}

PageAnswer serve_asset(const AssetStore* assets, const HttpRequest& request) {
    const std::string_view received = target_path(request.target());
    // `received` stays unstripped for the log, while `path` becomes the store's name: "//app.js"
    // is looked up as "app.js".
    std::string_view path = received;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";

    // Two dots refuse the path wherever they stand, so "a..b.css" gets the 404 page too.
    if (path.find("..") != std::string_view::npos) {
        return {not_found(request), log_line(received, request)};
    }
    const bool bare_word = path.find_first_of("./") == std::string_view::npos;
    // "key=abc" and "abc" both lead to "/?key=abc"; "key=" alone carries no code and falls through
    // to the lookup.
    if (bare_word && path != kKeyPrefix) {
        const std::string_view code = path.starts_with(kKeyPrefix) ? path.substr(4) : path;
        HttpResponse response = make_answer(request, http::status::see_other, {}, {});
        response.set(http::field::location, fmt::format("/?key={}", code));
        return {std::move(response), log_line("/", request)};
    }
    auto asset = assets ? lookup_asset(*assets, path) : std::nullopt;
    if (!asset) return {not_found(request), log_line(received, request)};
    HttpResponse response =
        make_answer(request, http::status::ok, page_content_type(path), std::move(asset->bytes));
    response.set(http::field::cache_control, "no-cache");
    return {std::move(response), log_line(received, request)};
}

}  // namespace qor
