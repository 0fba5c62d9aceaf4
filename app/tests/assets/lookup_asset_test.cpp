/*
 * Checks how a requested path becomes an asset: the path is cleaned and decoded, tried as a key
 * and as a page, and otherwise answered with the start page. It also covers what goes with the
 * bytes, namely the content type, the repair of invalid UTF-8 in pages and the content security
 * policy extended by script hashes. The lookups share one read-only store, except where a store
 * without a start page is needed.
 */
#include "assets/lookup_asset.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "amp/text.hpp"
#include "assets/script_hash.hpp"

namespace qor {
namespace {

// Has no script-src of its own, so the extended policy must gain one at its end.
constexpr std::string_view kPolicy = "default-src 'self'; connect-src ipc: http://ipc.localhost";

// Built on the first call and shared by the tests, which only read it. /key= has no extension to
// give a type, and /bad.html contains broken UTF-8.
const AssetStore& store() {
    static const AssetStore page = AssetStore::build({
        {"/index.html", "<title>start</title>"},
        {"/about.html", "<title>about</title>"},
        {"/docs/index.html", "<title>docs</title>"},
        {"/main.js", "start();"},
        {"/app/transport.js", "const transport = {};"},
        {"/favicon.svg", "<svg/>"},
        {"/style.css", "body{}"},
        {"/key=", "odd"},
        {"/bad.html", "caf\xC3 \xE0\x80x"},
    });
    return page;
}

TEST(LookupAsset, FindsTheKeyOrFallsBackToThePageThenTheStartPage) {
    struct Case {
        const char* path;
        const char* key;
    };
    // Extra slashes, single dots, backslashes and percent escapes are resolved, so %2Fmain.js
    // finds /main.js. A path with a parent step is not resolved: app/../main.js gets the start
    // page although /main.js exists. Broken escapes and other letter case also end there, as does
    // app/, a folder without an index page.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"app/transport.js", "/app/transport.js"},
        {"/app/transport.js", "/app/transport.js"},
        {"app//transport.js", "/app/transport.js"},
        {"app/./transport.js", "/app/transport.js"},
        {"app\\transport.js", "/app/transport.js"},
        {"favicon.svg/", "/favicon.svg"},
        {"favicon.svg//", "/favicon.svg"},
        {"%2Fmain.js", "/main.js"},
        {"main%2Ejs", "/main.js"},
        {"main%2ejs", "/main.js"},
        {"about", "/about.html"},
        {"docs", "/docs/index.html"},
        {"docs/", "/docs/index.html"},
        {"app/", "/index.html"},
        {"logo.png", "/index.html"},
        {"app/../main.js", "/index.html"},
        {"%2e%2e/main.js", "/index.html"},
        {"main.js%", "/index.html"},
        {"%zzmain.js", "/index.html"},
        {"MAIN.JS", "/index.html"},
        {"key=", "/key="},
    };
    for (const Case& c : cases) {
        auto asset = lookup_asset(store(), c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
        // The "?" stands in for a missing key, so a wrong expectation fails the comparison instead
        // of reading an empty optional.
        EXPECT_EQ(asset->bytes, store().get(c.key).value_or("?")) << c.path;
    }
}

TEST(LookupAsset, SendsPagesWithThePolicyExtendedByTheScriptHashes) {
    std::vector<std::string> hashes = {script_hash("start();"),
                                       script_hash("const transport = {};")};
    // The hashes appear in the policy in ascending order, whatever the order of the files.
    std::ranges::sort(hashes);
    const std::string expected =
        std::string(kPolicy) + "; script-src 'self' " + hashes[0] + " " + hashes[1];
    // unknown.png is answered with the start page, so it carries the HTML type and the policy
    // despite its name.
    for (const char* path : {"", "index.html", "unknown.png", "about"}) {
        auto page = lookup_asset(store(), path, kPolicy);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->content_type, "text/html") << path;
        EXPECT_EQ(page->policy, expected) << path;
    }
    // Files that are not pages come without a policy even when one is configured.
    for (const char* path : {"main.js", "/app/transport.js", "favicon.svg", "style.css"}) {
        auto file = lookup_asset(store(), path, kPolicy);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->policy, std::nullopt) << path;
    }
    EXPECT_EQ(lookup_asset(store(), "")->policy, std::nullopt);  // none configured
}

TEST(LookupAsset, ReplacesInvalidUtf8InPagesOnly) {
    // The lone C3 becomes one replacement character. 80 cannot follow E0, so those two bytes
    // become one each, and the x after them is kept.
    EXPECT_EQ(lookup_asset(store(), "bad.html")->bytes, "caf\uFFFD \uFFFD\uFFFDx");
    // The valid four-byte character stays. F4 90 80 80 lies above U+10FFFF and gives four
    // replacements, the surrogate ED A0 80 three and the overlong C0 AF two. E2 82 is a correct
    // but cut-off beginning and gives just one.
    EXPECT_EQ(
        amp::to_valid_utf8("ok \xF0\x9F\x8E\xB5 \xF4\x90\x80\x80 \xED\xA0\x80 \xC0\xAF \xE2\x82"),
        "ok \U0001F3B5 \uFFFD\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD \uFFFD");
}

TEST(LookupAsset, AnswersNothingOnlyWithoutAStartPage) {
    // Without /index.html there is nothing to fall back to, so only exact finds succeed and even
    // the empty path gets no answer.
    AssetStore bare = AssetStore::build({{"/main.js", "x"}});
    EXPECT_TRUE(lookup_asset(bare, "main.js"));
    EXPECT_FALSE(lookup_asset(bare, "missing.js"));
    EXPECT_FALSE(lookup_asset(bare, ""));
}

TEST(LookupAsset, ContentTypeFollowsTheFoundKey) {
    // The type depends on the key's ending alone, so the keys need not exist in the store. Endings
    // are compared by case, and /INDEX.HTML gets the general binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/style.css", "text/css"},
        {"/app/transport.js", "text/javascript"},
        {"/favicon.svg", "image/svg+xml"},
        {"/apple-touch-icon.png", "image/png"},
        {"/key=", "application/octet-stream"},
        {"/INDEX.HTML", "application/octet-stream"},
    };
    for (auto [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(ExtendPolicy, AddsSelfAndTheHashesToScriptSource) {
    const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'"};
    struct Case {
        const char* name;
        const char* policy;
        std::span<const std::string_view> hashes;
        const char* extended;
    };
    // 'self' is added only where script-src lacks it, and the hashes follow the sources already
    // there. Without hashes no script-src appears, but the spacing is still normalised: the double
    // space shrinks and directives are joined by "; ". An empty policy yields the script-src
    // directive alone.
    const Case cases[] = {
        {"no script-src", "default-src 'self'", hashes,
         "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
        {"script-src without self", "script-src https://a; img-src data:", hashes,
         "script-src https://a 'self' 'sha256-A' 'sha256-B'; img-src data:"},
        {"script-src with self", "script-src 'self'", hashes,
         "script-src 'self' 'sha256-A' 'sha256-B'"},
        {"no hashes",
         "default-src  'self' ;connect-src ipc:",
         {},
         "default-src 'self'; connect-src ipc:"},
        {"empty policy", "", hashes, "script-src 'self' 'sha256-A' 'sha256-B'"},
    };
    for (const Case& c : cases) EXPECT_EQ(extend_policy(c.policy, c.hashes), c.extended) << c.name;
}

}  // namespace
}  // namespace qor
