/*
 * Checks that the built-in page store has usable keys and a start page, and that the script hashes
 * held for that page match the scripts in the store.
 */
#include "embedded_page.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "assets/lookup_asset.hpp"
#include "assets/script_hash.hpp"

namespace qor {
namespace {

TEST(EmbeddedPage, HoldsThePageFolderUnderRootedKeys) {
    const AssetStore& page = embedded_page();
    ASSERT_TRUE(page.contains("/index.html"));
    ASSERT_TRUE(page.contains("/app/transport.js"));
    for (std::string_view key : page.keys()) {
        EXPECT_TRUE(key.starts_with("/")) << key;
        // A key must already be in the form asset_key produces, or a lookup that normalises its
        // path would miss it.
        EXPECT_EQ(asset_key(key), key) << key;
        EXPECT_EQ(key.find("/node_modules/"), std::string_view::npos) << key;
        EXPECT_TRUE(page.get(key)) << key;
    }
    auto index = lookup_asset(page, "", "default-src 'self'");
    ASSERT_TRUE(index);
    EXPECT_NE(index->bytes.find("<title>QOR \u2013 Nolvara</title>"), std::string::npos);
}

TEST(EmbeddedPage, AdmitsExactlyItsOwnScripts) {
    const AssetStore& page = embedded_page();
    std::vector<std::string> expected;
    for (std::string_view key : page.keys()) {
        if (key.ends_with(".js")) expected.push_back(script_hash(*page.get(key)));
    }
    std::ranges::sort(expected);
    auto hashes = page.hashes_for("/index.html");
    // The hashes are compared in the order given, so they must already be sorted; one too many
    // fails as well.
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
}

}  // namespace
}  // namespace qor
