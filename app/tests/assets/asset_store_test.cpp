/*
 * Checks that the store packs page files as Brotli streams, returns them byte for byte under their
 * exact keys, and offers the script hashes for its HTML page. Most tests build a store from the
 * same small set of files, and one constructs it from a damaged record to see the read fail.
 */
#include "assets/asset_store.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "assets/script_hash.hpp"

namespace qor {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The set includes an image with all 256 byte values, zero among them, and an empty file, so a
// store that stopped at a zero byte or took empty for missing would be noticed.
Files page_files() {
    std::string binary;
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    return {
        {"/index.html", "<!doctype html><title>QOR</title>"},
        {"/main.js", "start();\n"},
        {"/app/transport.js", "const transport = {};\n"},
        {"/app/base.js", "const CHANNEL_COUNT = 4;\n"},
        {"/logo.png", binary},
        {"/empty.css", ""},
    };
}

TEST(AssetStore, GivesBackEveryFileByItsExactKey) {
    AssetStore store = AssetStore::build(page_files());
    for (const auto& [key, bytes] : page_files()) {
        auto got = store.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
    // A missing slash, other letter case, a folder name and the empty key all find nothing; the
    // store itself does no path clean-up.
    for (const char* key : {"index.html", "/INDEX.HTML", "/app", "/app/", ""}) {
        EXPECT_FALSE(store.get(key)) << key;
    }
    auto keys = store.keys();
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    EXPECT_EQ(keys.size(), 6u);
}

TEST(AssetStore, StoresEachFileAsABrotliStream) {
    AssetStore store = AssetStore::build({{"/big.js", std::string(10000, 'x')}});
    const AssetFile* file = store.find("/big.js");
    ASSERT_NE(file, nullptr);
    // The size is that of the unpacked file, which decompression needs later. Ten thousand equal
    // characters must shrink to under 100 bytes.
    EXPECT_EQ(file->size, 10000u);
    EXPECT_LT(file->brotli.size(), 100u);
    EXPECT_EQ(brotli_decompress(file->brotli, file->size), std::string(10000, 'x'));
}

TEST(AssetStore, RefusesAStreamThatIsBrokenOrOfAnotherSize) {
    auto stream = brotli_compress("some page text");
    ASSERT_TRUE(stream);
    // The text is 14 bytes long. The stated size must match exactly, so both 13 and 15 are refused
    // even though the stream is intact.
    EXPECT_EQ(brotli_decompress(*stream, 14), "some page text");
    EXPECT_FALSE(brotli_decompress(*stream, 13));
    EXPECT_FALSE(brotli_decompress(*stream, 15));
    std::vector<std::uint8_t> broken = *stream;
    broken.resize(broken.size() / 2);
    EXPECT_FALSE(brotli_decompress(broken, 14));

    // The key exists here, but its bytes do not unpack to the stated 10, so get answers nothing.
    const std::uint8_t garbage[] = {0xFF, 0x00, 0x12};
    const AssetFile files[] = {{"/index.html", garbage, 10}};
    AssetStore store(files, {});
    EXPECT_FALSE(store.get("/index.html"));
}

TEST(AssetStore, HashesEveryScriptInAscendingOrderForItsPages) {
    Files files = page_files();
    AssetStore store = AssetStore::build(files);
    std::vector<std::string> expected;
    for (const auto& [key, bytes] : files) {
        if (key.ends_with(".js")) expected.push_back(script_hash(bytes));
    }
    // The store returns hashes in ascending order and not in file order, so the expected list is
    // sorted too.
    std::ranges::sort(expected);
    auto hashes = store.hashes_for("/index.html");
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
    EXPECT_TRUE(store.hashes_for("/main.js").empty());
    EXPECT_TRUE(store.hashes_for("/missing.html").empty());

    // One changed byte in one script changes exactly that script's hash.
    files[1].second[0] = 'S';
    AssetStore changed = AssetStore::build(files);
    auto after = changed.hashes_for("/index.html");
    EXPECT_TRUE(std::ranges::is_sorted(after));
    std::size_t kept = std::ranges::count_if(
        after, [&](std::string_view h) { return std::ranges::find(hashes, h) != hashes.end(); });
    EXPECT_EQ(kept, hashes.size() - 1);
}

}  // namespace
}  // namespace qor
