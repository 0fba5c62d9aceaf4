/*
 * Checks the pieces that answer a page request: the content type taken from the path, the user
 * agent as it goes into the log, and the page and log line of serve_asset when there is no asset
 * store. Requests are built in memory, so no socket or server is involved.
 */
#include "remote/page_serving.hpp"

#include <gtest/gtest.h>

namespace qor {
namespace {

namespace http = boost::beast::http;

TEST(PageContentType, GoesByTheTextAfterTheLastDot) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The match is case-sensitive, and the last dot is looked for in the whole path and not just
    // in the file name: "app.v2/main" gives "v2/main", which is no known ending.
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"app/transport.js", "text/javascript; charset=utf-8"},
        {"favicon.svg", "image/svg+xml"},
        {"apple-touch-icon.png", "image/png"},
        {"INDEX.HTML", "application/octet-stream"},
        {"favicon.ico", "application/octet-stream"},
        {"app.v2/main", "application/octet-stream"},
        {"html", "text/html; charset=utf-8"},  // no dot: the whole path
        {"ws/", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(page_content_type(c.path), c.type) << c.path;
}

TEST(LoggedUserAgent, OnlyVisibleAsciiAndTabs) {
    struct Case {
        const char* name;
        std::optional<std::string> agent;
        std::string_view logged;
    };
    const Case cases[] = {
        {"none", std::nullopt, "-"},         {"plain", "Mozilla/5.0 (iPad)", "Mozilla/5.0 (iPad)"},
        {"with a tab", "a\tb", "a\tb"},      {"non-ASCII byte", "Tablet\xE9", "-"},
        {"control character", "a\x7F", "-"}, {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // Beast writes the HTTP version as a number, so 11 is HTTP/1.1.
        HttpRequest request{http::verb::get, "/", 11};
        // A missing header and an empty one are different cases: the first is logged as a dash,
        // the second as an empty text.
        if (c.agent) request.set(http::field::user_agent, *c.agent);
        EXPECT_EQ(logged_user_agent(request), c.logged) << c.name;
    }
}

TEST(RemoteServeAsset, WithoutAStoreEveryPathIsNotFound) {
    HttpRequest request{http::verb::get, "/index.html?key=x", 11};
    PageAnswer answer = serve_asset(nullptr, request);
    EXPECT_EQ(answer.response.result(), http::status::not_found);
    EXPECT_EQ(
        answer.response.body(),
        "<!doctype html><meta name=viewport content=\"width=device-width\"><title>QOR</title>"
        "<p style=\"font:16px system-ui;padding:16px\">Seite nicht gefunden. Adresse bitte so "
        "eingeben: <code>http://&lt;Mac&gt;:8455/?key=&lt;Code&gt;</code></p>");
    EXPECT_EQ(answer.response.body().size(), 233u);
    // The query is cut from the path, so the key does not appear in the log line. The dash is
    // there because the request has no user agent.
    EXPECT_EQ(answer.log_line, "[remote] GET /index.html (-)");
}

}  // namespace
}  // namespace qor
