/*
 * Checks the remote access code from its making to its comparison: a 64-bit value turned into
 * eight characters, the keyed hash, the file that holds the code, and the match of an offered code
 * against it. The pure functions run against tables of cases. The file tests share a fixture that
 * places the key file below a test home, and they look at both the returned code and what is on
 * disk afterwards.
 */
#include "remote/access_code.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/scoped_home.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

// The number of different codes that eight characters out of 31 can spell, so make_key gives the
// same code for a value and for that value plus this one.
constexpr std::uint64_t kPower8 = 852891037441ULL;  // 31^8

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mask drops the file type bits. The struct starts zeroed, so a failed stat gives mode 0,
// which cannot pass for 0600.
unsigned mode_of(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Tests the form of a generated code only; a code the user typed into the file may be any length
// and hold other characters.
bool is_made_code(const std::string& code) {
    return code.size() == 8 && code.find_first_not_of(kKeyAlphabet) == std::string::npos;
}

TEST(MakeKey, TakesBase31DigitsFromTheLeastSignificant) {
    struct Case {
        const char* name;
        std::uint64_t value;
        const char* code;
    };
    // Digit 0 is 'a' and digit 30 is '9', lowest digit first. In the last case the multiple of
    // 31^8 drops out and leaves 33 = 1 * 31 + 2, so the text starts with 'c' (2), then 'b' (1).
    const Case cases[] = {
        {"zero", 0, "aaaaaaaa"},
        {"one", 1, "baaaaaaa"},
        {"last character", 30, "9aaaaaaa"},
        {"second digit", 31, "abaaaaaa"},
        {"every digit the last", kPower8 - 1, "99999999"},
        {"only value mod 31^8 counts", kPower8, "aaaaaaaa"},
        {"a multiple of 31^8 further", 5 * kPower8 + 31 + 2, "cbaaaaaa"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_key(c.value), c.code) << c.name;

    // At the top of the 64-bit range, 2^64 - 1 leaves 15 when divided by 31 and its neighbour
    // leaves 14. No borrow reaches the higher digits, so the codes may differ in the first
    // character alone.
    const std::string high = make_key(0xFFFFFFFFFFFFFFFFULL);
    const std::string below = make_key(0xFFFFFFFFFFFFFFFFULL - 1);
    EXPECT_TRUE(is_made_code(high));
    EXPECT_EQ(high.substr(1), below.substr(1));
    EXPECT_NE(high[0], below[0]);
}

TEST(SipHash, MatchesTheReferenceVectorsAndUsesItsRoundCounts) {
    // The key is the bytes 0 to 15. The empty message and the 15 bytes 0 to 14 cover a final block
    // without data and one full 8-byte word followed by a 7-byte rest.
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> message;
    EXPECT_EQ(siphash(message, key, 2, 4), 0x726fdb47dd0e0e31ULL);
    for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
    EXPECT_EQ(siphash(message, key, 2, 4), 0xa129ca6149be45e5ULL);
    EXPECT_NE(siphash(message, key, 1, 3), siphash(message, key, 2, 4));
}

TEST(NewKey, IsEightCharactersOfTheAlphabet) {
    const std::string first = new_key();
    const std::string second = new_key();
    EXPECT_TRUE(is_made_code(first)) << first;
    EXPECT_TRUE(is_made_code(second)) << second;
    EXPECT_NE(first, second);  // a fresh random key each time
}

class RemoteKeyFile : public ::testing::Test {
protected:
    fs::path file() const { return home_.home() / ".local/share/local.qor/remote-key.txt"; }
    // home_.write takes a path below the scoped root, not an absolute one, hence the conversion.
    void write(std::string_view text) { home_.write(fs::relative(file(), home_.root()), text); }

    test::ScopedHome home_;
};

TEST_F(RemoteKeyFile, AMissingFileGetsANewCodeWrittenPrivately) {
    auto code = load_or_create_key();
    ASSERT_TRUE(code) << code.error();
    EXPECT_TRUE(is_made_code(*code)) << *code;
    EXPECT_EQ(read(file()), *code);
    EXPECT_EQ(mode_of(file()), 0600u);
    // A second call has to find the stored code; making another would lock out a tablet that
    // already knows the first.
    EXPECT_EQ(load_or_create_key(), code);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(RemoteKeyFile, ReadsTheFilesText) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view code;
    };
    // White space goes from both ends but stays inside, as in "Tablet 7ü". A byte-order mark is
    // not white space here, so it remains part of the code.
    const Case cases[] = {
        {"code and line end", "k7m2p9qa\n", "k7m2p9qa"},
        {"surrounded by spaces", "  k7m2p9qa  ", "k7m2p9qa"},
        {"a user's own code", " Tablet 7ü\r\n", "Tablet 7ü"},
        {"any length", "x", "x"},
        {"byte-order mark kept", "\xEF\xBB\xBFk7m2", "\xEF\xBB\xBFk7m2"},
    };
    for (const Case& c : cases) {
        write(c.text);
        EXPECT_EQ(load_or_create_key(), std::string(c.code)) << c.name;
        EXPECT_EQ(read(file()), c.text) << c.name << ": the file is left as it is";
    }
}

TEST_F(RemoteKeyFile, AnUnusableFileIsReplaced) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    // The UTF-16 text needs its length of 8 spelled out, since a view made from the bare literal
    // would end at the first zero byte. 0xFF cannot occur in UTF-8, and 0xC3 lacks the byte that
    // must follow it.
    const Case cases[] = {
        {"only white space", " \n\t "},
        {"empty", ""},
        {"saved as UTF-16", std::string_view("\xFF\xFEk\0e\0y\0", 8)},
        {"invalid UTF-8", "code\xC3"},
    };
    for (const Case& c : cases) {
        // The file is opened up to 0644 after writing, so finding 0600 later proves that the
        // replacement sets the mode itself.
        write(c.text);
        ::chmod(file().c_str(), 0644);
        auto code = load_or_create_key();
        ASSERT_TRUE(code) << c.name;
        EXPECT_TRUE(is_made_code(*code)) << c.name;
        EXPECT_EQ(read(file()), *code) << c.name;
        EXPECT_EQ(mode_of(file()), 0600u) << c.name;
    }
}

TEST_F(RemoteKeyFile, FailuresGiveTheirTexts) {
    home_.unset("HOME");
    EXPECT_EQ(load_or_create_key(), std::unexpected(std::string("unknown path")));

    home_.set("HOME", home_.home().string());
    // A plain file at share makes the folders below it impossible to create, which gives ENOTDIR.
    home_.write("home/.local/share", "a file where the folder belongs");
    EXPECT_EQ(load_or_create_key(), std::unexpected(std::generic_category().message(ENOTDIR)));

    // A folder in the key file's place cannot be read: a new code, whose write then fails.
    fs::remove(home_.home() / ".local/share");
    fs::create_directories(file());
    // A failed write carries the error number after the system's text, unlike the failed folder
    // creation above.
    EXPECT_EQ(load_or_create_key(),
              std::unexpected(fmt::format("{} (os error {})",
                                          std::generic_category().message(EISDIR), EISDIR)));
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST(RemoteAccessCode, MatchesOnlyTheSameBytes) {
    struct Case {
        const char* name;
        std::string_view offered;
        std::string_view code;
        bool matches;
    };
    // An empty code matches nothing, not even an empty offer. The offer with a zero byte is 9
    // bytes long and would wrongly match if the comparison stopped at the zero.
    const Case cases[] = {
        {"same", "k7m2p9qa", "k7m2p9qa", true},
        {"other letter case", "K7M2P9QA", "k7m2p9qa", false},
        {"last character differs", "k7m2p9qb", "k7m2p9qa", false},
        {"shorter", "k7m2p9q", "k7m2p9qa", false},
        {"longer", "k7m2p9qaa", "k7m2p9qa", false},
        {"a prefix with a zero byte", std::string_view("k7m2p9qa\0", 9), "k7m2p9qa", false},
        {"empty offer", "", "k7m2p9qa", false},
        {"empty code", "", "", false},
        {"non-ASCII code", "Tablet 7ü", "Tablet 7ü", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(access_code_matches(c.offered, c.code), c.matches) << c.name;
}

}  // namespace
}  // namespace qor
