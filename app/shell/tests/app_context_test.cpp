/*
 * Checks which addresses is_app_uri accepts as the program's own and what build_context takes from
 * a store with one empty page.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

TEST(AppContext, OnlyTheProgramsOwnOriginCountsAsItsPages) {
    const std::pair<const char*, bool> cases[] = {
        {"qor://localhost/index.html", true},
        {"qor://localhost/app/transport.js?x=1#y", true},
        {"qor://localhost", true},
        {"qor://localhost.example/index.html", false},
        {"qor://localhost:8455/index.html", false},
        {"qor://localhost@elsewhere/index.html", false},
        {"qor://elsewhere/index.html", false},
        {"http://localhost/index.html", false},
        {"file:///etc/hostname", false},
        {"about:blank", false},
        {"", false},
    };
    for (auto [uri, own] : cases) EXPECT_EQ(is_app_uri(uri), own) << uri;
}

TEST(AppContext, StartsAtTheConfiguredPageOfTheOwnOrigin) {
    AssetStore store = AssetStore::build({{"/index.html", ""}});
    AppContext context = build_context(store);
    EXPECT_EQ(start_url(context), "qor://localhost/index.html");
    EXPECT_TRUE(is_app_uri(start_url(context)));
    // Compares addresses: the context points at the caller's store, so the store must outlive it.
    EXPECT_EQ(context.assets, &store);
    EXPECT_EQ(context.identifier, "local.qor");
    EXPECT_FALSE(context.window.visible);
}

}  // namespace
}  // namespace qor::shell
