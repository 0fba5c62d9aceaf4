/*
 * Checks how raw bytes become text: reading a fixed-size field, replacing ill-formed UTF-8 and
 * handling Unicode white space. decode_text_field cuts at the first zero byte and replaces what
 * can't be decoded, which the ValidUtf8 cases examine on its own through to_valid_utf8 and
 * is_valid_utf8. Expected results spell out the exact bytes.
 */
#include "amp/text.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace amp {
namespace {

using ::test::hex;

constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(TextField, ReadsUpToTheFirstZeroByte) {
    struct Case {
        const char* name;
        Bytes field;
        std::string text;
    };
    // The cut comes before the decoding. In 41 E2 82 00 AC the AC behind the zero never joins E2
    // 82, which is left as one incomplete sequence and gives one U+FFFD.
    const Case cases[] = {
        {"empty field", {}, ""},
        {"all zero", Bytes(16, 0), ""},
        {"no zero byte", hex("41 42 43 44"), "ABCD"},
        {"stops at the first zero", hex("41 00 42"), "A"},
        {"not trimmed", hex("20 41 20 00"), " A "},
        {"UTF-8 kept", hex("42 C3 BC 68 6E 65 00"), "B\xC3\xBChne"},
        {"undecodable byte", hex("E4 00 00"), kFFFD},
        {"sequence cut by the zero", hex("41 E2 82 00 AC"), std::string("A") + kFFFD},
        {"sequence cut by the field end", hex("41 F0 9F 98"), std::string("A") + kFFFD},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_text_field(c.field), c.text) << c.name;
    }
}

// Each maximal ill-formed subpart becomes one U+FFFD.
TEST(ValidUtf8, ReplacesEachInvalidSequence) {
    const std::string r = kFFFD;
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // E2 82 could still become a character, so it is replaced as a whole. E0 80 can't, since E0
    // needs A0 to BF next, so each byte is replaced singly. Some literals are split because a hex
    // escape would swallow a following b or A.
    const Case cases[] = {
        {"ASCII", "plain", "plain"},
        {"zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two to four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"latin-1 byte",
         "M\xFC"
         "ller",
         "M" + r + "ller"},
        {"overlong two bytes", "\xC0\x80", r + r},
        {"overlong three bytes", "\xE0\x80\x80", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 lead", "\xF5\x80", r + r},
        {"truncated three bytes then ASCII",
         "\xE2\x82"
         "A",
         r + "A"},
        {"truncated four bytes at end", "\xF0\x9F\x98", r},
        {"last valid code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"replacement character kept", r, r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.name;
        // Text is valid exactly when the conversion leaves it unchanged. U+FFFD is itself valid,
        // so converted text passes.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in))) << c.name;
    }
}

TEST(WhiteSpace, IsTrimmedInTheUnicodeSenseOnly) {
    struct Case {
        const char* name;
        std::string in;
        std::string trimmed;
    };
    // E2 80 and E3 80 begin the encodings of wide spaces but are incomplete, so they must stay.
    const Case cases[] = {
        {"ASCII and wide spaces", "\u3000 a b\u00A0\t", "a b"},
        {"only white space", " \u2028 \r\n", ""},
        {"zero width space is none", "\u200Ba\u200B", "\u200Ba\u200B"},
        {"ill-formed bytes are none", "\xff \xE2\x80", "\xff \xE2\x80"},
        {"cut wide space at the end", "a\xE3\x80", "a\xE3\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.trimmed) << c.name;
    EXPECT_EQ(white_space_length("\u2009x"), 3u);
    // Only a space at the very start counts; the result is its length in bytes.
    EXPECT_EQ(white_space_length("x "), 0u);
    EXPECT_EQ(white_space_length(""), 0u);
    EXPECT_TRUE(contains_white_space("1\u00A02"));
    EXPECT_FALSE(contains_white_space("1,2"));
}

}  // namespace
}  // namespace amp
