/*
 * Checks the SHA-256 digest, the Base64 encoder and the quoted string built from the two against
 * fixed expected text, so a change to one of the three shows up under its own test.
 */
#include "assets/script_hash.hpp"

#include <gtest/gtest.h>

namespace qor {
namespace {

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    for (std::uint8_t b : digest)
        out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

TEST(ScriptHash, Sha256MatchesTheStandardVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths sit at the padding edges: 56 bytes leave no room for the end mark and the 8-byte
    // length in a 64-byte block, and 64 bytes fill one block exactly, so both need a second.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two blocks
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size();
}

TEST(ScriptHash, Base64PadsWithEqualSigns) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
    };
    for (auto [input, encoded] : cases) EXPECT_EQ(base64(input), encoded) << input;
}

TEST(ScriptHash, IsAQuotedSha256SourceOf53Characters) {
    std::string hash = script_hash("window.ran = true;\n");
    // 8 characters for 'sha256- with its opening quote, 44 for 32 bytes in Base64 and 1 closing
    // quote make 53.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-")) << hash;
    EXPECT_TRUE(hash.ends_with("='")) << hash;
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace qor
