/*
 * Tests the text and binary forms of a 512-tap filter and the message that uploads it. Text lines
 * become at most one tap each, and the list is cut or padded with zeros to the full length;
 * writing goes the other way with one CR LF line per tap. The binary block holds a 32-byte name
 * followed by little-endian floats, and a block of taps alone is accepted too. The round-trip test
 * feeds written text back to the reader, while the upload test passes its message on to the
 * segmenting code to check the datagram count.
 */
#include "amp/fir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "hex.hpp"

namespace amp {
namespace {

using ::test::hex;
using ::test::to_hex;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A single 1 followed by 511 zeros passes the signal through unchanged, which makes it a simple
// valid filter for the tests that need one.
Taps impulse() {
    Taps taps(kFirTaps, 0.0f);
    taps[0] = 1.0f;
    return taps;
}

// Compares bit patterns because == treats 0.0 and -0.0 as equal, and a lost sign has to be
// noticed.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A lone comma without other separators is tried as a decimal point first, so "1,234" is 1.234. If
// that gives no number, or other separators occur, the line is split into columns and the last
// non-empty one counts: "1;0,5" gives 5 and "x,1" gives 1.
TEST(Fir, ReadsOneTapPerLineLeniently) {
    struct Case {
        const char* name;
        std::string line;
        // An empty optional means that the line supplies no tap and is to be skipped; it is
        // different from a tap of 0.
        std::optional<float> tap;
    };
    // The range ends are asymmetric: a number too small for a float becomes 0, but one too large
    // is refused. 3.4028235e38 still rounds to the largest float, while 3.4028236e38 lies past the
    // midpoint to the next step and would round to infinity. A last column that is no number
    // refuses the line, as in "0.5 abc"; earlier columns are not tried.
    const Case cases[] = {
        {"decimal comma", "0,5", 0.5f},
        {"lone comma is never a thousands separator", "1,234", 1.234f},
        {"negative decimal comma", "-0,25", -0.25f},
        {"two commas: last column", "1,2,3", 3.0f},
        {"comma with blank: last column", "1, 2", 2.0f},
        {"semicolon and comma", "1;0,5", 5.0f},
        {"point and comma", "0.1,0.2", 0.2f},
        {"trailing separator", "0.5;", 0.5f},
        {"trailing comma after columns", "1,2,", 2.0f},
        {"index and value", "12 0.004", 0.004f},
        {"tab separated", "12\t0.004", 0.004f},
        {"comma rule fails, last token", "x,1", 1.0f},
        {"label before the value", "Tap 3: 0.5", 0.5f},
        {"surrounding blanks", "  -0.25 \t", -0.25f},
        {"no-break space separates",
         "1\xC2\xA0"
         "2",
         2.0f},
        {"ideographic space trims",
         "\xE3\x80\x80"
         "7\xE3\x80\x80",
         7.0f},
        {"plus and bare fraction", "+.5", 0.5f},
        {"bare point at the end", "5.", 5.0f},
        {"exponent", "-2.5E+3", -2500.0f},
        {"negative exponent", "25e-1", 2.5f},
        {"largest float", "3.4028235e38", std::numeric_limits<float>::max()},
        {"smallest subnormal", "1e-45", std::numeric_limits<float>::denorm_min()},
        {"below the subnormals", "1e-50", 0.0f},
        {"huge exponent below", "1e-99999999999999999999", 0.0f},
        {"many leading zeros", "0." + std::string(60, '0') + "1", 0.0f},
        {"comment", "# FIR", std::nullopt},
        {"word after the number", "0.5 abc", std::nullopt},
        {"empty", "", std::nullopt},
        {"blank", " \t ", std::nullopt},
        {"nan", "nan", std::nullopt},
        {"inf", "inf", std::nullopt},
        {"signed infinity", "-Infinity", std::nullopt},
        {"overflow", "1e39", std::nullopt},
        {"rounds up to infinity", "3.4028236e38", std::nullopt},
        {"huge exponent above", "1e99999999999999999999", std::nullopt},
        {"many digits", "1" + std::string(60, '0'), std::nullopt},
        {"comma rule overflow stops there", "1,5e39", std::nullopt},
        {"point alone", ".", std::nullopt},
        {"exponent alone", "e5", std::nullopt},
        {"exponent without digits", "1.5e", std::nullopt},
        {"exponent sign without digits", "1e+", std::nullopt},
        {"two signs", "--1", std::nullopt},
        {"two points", "1.2.3", std::nullopt},
        {"hexadecimal", "0x10", std::nullopt},
        {"nan payload", "nan(1)", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> tap = parse_fir_line(c.line);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(tap.has_value(), c.tap.has_value()) << c.name;
        if (tap) {
            EXPECT_TRUE(same_bits(*tap, *c.tap)) << c.name << ": " << *tap;
        }
    }
    // A negative number that underflows keeps its sign and becomes -0.0, which only signbit or the
    // bit pattern can show.
    const std::optional<float> negative_zero = parse_fir_line("-1e-50");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

// Tokens come last first, which suits a reader that wants the last column. Each separator splits
// on its own, so the comma pair and the comma with a blank leave two empty tokens that the caller
// has to pass over.
TEST(Fir, SplitsTokensFromTheEnd) {
    const std::vector<std::string_view> tokens = split_fir_tokens("1,, 2;x");
    EXPECT_EQ(tokens, (std::vector<std::string_view>{"x", "2", "", "", "1"}));
}

TEST(Fir, ReadsTextsIntoExactly512Taps) {
    std::string many;
    // 600 numbered lines are more than fit, and each tap equals its line number, so the last kept
    // tap tells where the reading stopped.
    for (int i = 1; i <= 600; ++i) many += std::to_string(i) + "\r\n";
    std::string sparse = "1\n2\n3\n";
    for (int i = 0; i < 100; ++i) sparse += "# comment\n";

    struct Case {
        const char* name;
        std::string text;
        std::vector<float> head;  // the first taps; the rest must be 0
    };
    // Only a line feed ends a line. In "1\r2\r3\r" the carriage returns are therefore blanks
    // within one line, whose last column 3 becomes the single tap.
    const Case cases[] = {
        {"CR LF and decimal commas", "0,5\r\n-0,25\r\n", {0.5f, -0.25f}},
        {"LF only, no final line end", "1\n2", {1.0f, 2.0f}},
        {"blank and bad lines skipped", "\r\nheader\r\n\r\n3\r\nx\r\n4\r\n", {3.0f, 4.0f}},
        {"lone CR is white space", "1\r2\r3\r", {3.0f}},
        {"three numbers among comments", sparse, {1.0f, 2.0f, 3.0f}},
    };
    for (const Case& c : cases) {
        auto taps = fir_text_to_taps(c.text);
        ASSERT_TRUE(taps) << c.name;
        ASSERT_EQ(taps->size(), 512u) << c.name;
        for (std::size_t i = 0; i < kFirTaps; ++i) {
            // Skipped lines leave no gap: the taps found move up to the front and zeros fill the
            // rest.
            const float expected = i < c.head.size() ? c.head[i] : 0.0f;
            ASSERT_EQ((*taps)[i], expected) << c.name << " tap " << i;
        }
    }

    auto first = fir_text_to_taps(many);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 512u);
    // Taps 1 and 512 at the ends show that the first 512 numbers are kept and the surplus of 88 is
    // dropped without an error.
    EXPECT_EQ(first->front(), 1.0f);
    EXPECT_EQ(first->back(), 512.0f);

    // A text without a single usable number is refused instead of giving an all-zero filter. The
    // length in the message is the number of taps found, hence 0.
    for (std::string_view text : {"", "\r\n", "# FIR\r\nnan\r\n"}) {
        auto refused = fir_text_to_taps(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(error_text(refused.error()), "FIR file: length 0 is not supported") << text;
    }
}

// Digits are the fewest that identify the 32-bit float, so 1/3 gives 0.33333334, and they are
// written without an exponent however long the text gets.
TEST(Fir, WritesTapsInPlainShortestForm) {
    struct Case {
        float tap;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "1"},
        {0.1f, "0.1"},
        {-0.0f, "-0"},
        {0.5f, "0.5"},
        {1.0f / 3.0f, "0.33333334"},
        {2.0f / 3.0f, "0.6666667"},
        {1e-7f, "0.0000001"},
        {1e20f, "100000000000000000000"},
        {-1234.5f, "-1234.5"},
        {std::numeric_limits<float>::denorm_min(),
         "0.000000000000000000000000000000000000000000001"},
    };
    for (const Case& c : cases) {
        const float one[] = {c.tap};
        auto text = fir_taps_to_text(one);
        ASSERT_TRUE(text) << c.text;
        EXPECT_EQ(*text, std::string(c.text) + "\r\n");
    }
    const float four[] = {1.0f, 0.1f, -0.0f, 0.5f};
    EXPECT_EQ(fir_taps_to_text(four).value(), "1\r\n0.1\r\n-0\r\n0.5\r\n");
    // No taps give an empty text without an error, though the reader refuses that same text.
    EXPECT_EQ(fir_taps_to_text({}).value(), "");
}

TEST(Fir, WrittenTextReadsBackBitForBit) {
    Taps taps;
    // The fixed start value makes the sequence the same in every run, so a failure can be
    // repeated.
    std::uint32_t seed = 0x12345678;
    // Stops at 508 taps to leave room for the 4 edge values. The total must be exactly 512, since
    // the reader returns that many and the sizes are compared below.
    while (taps.size() < kFirTaps - 4) {
        seed = seed * 1664525u + 1013904223u;
        const float tap = std::bit_cast<float>(seed);
        // NaN and infinity are left out because the writer refuses them.
        if (std::isfinite(tap)) taps.push_back(tap);
    }
    for (float edge :
         {-0.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
          -std::numeric_limits<float>::min()}) {
        taps.push_back(edge);
    }
    auto text = fir_taps_to_text(taps);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('e'), std::string::npos);
    auto back = fir_text_to_taps(*text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), taps.size());
    for (std::size_t i = 0; i < taps.size(); ++i) {
        EXPECT_TRUE(same_bits((*back)[i], taps[i])) << i << ": " << taps[i];
    }
}

// One non-finite tap in the middle refuses the whole list. The error has no field for the bad tap
// and reports the count, 512, although that count is right.
TEST(Fir, RefusesToWriteATapItCouldNotReadBack) {
    for (float bad : {kNaN, kInf, -kInf}) {
        Taps taps = impulse();
        taps[7] = bad;
        auto text = fir_taps_to_text(taps);
        ASSERT_FALSE(text) << bad;
        EXPECT_EQ(error_text(text.error()), "FIR: length 512 is not supported") << bad;
    }
}

TEST(Fir, DecodesBlocksOfBothForms) {
    // Three dashes, padded with zeros to the 32-byte name field, come first. The taps follow as
    // little-endian floats: 00 00 80 3F is 1.0 and 00 00 00 C0 is -2.0.
    Bytes named = hex("2D 2D 2D");
    named.resize(kFirNameSize, 0);
    const Bytes taps = hex("00 00 80 3F 00 00 00 C0");
    named.insert(named.end(), taps.begin(), taps.end());
    named.resize(kFirBlockSize, 0);

    // With all 32 name bytes in use there is no terminating zero, so the reader must stop at the
    // end of the field and not run on into the taps.
    Bytes full_name(kFirBlockSize, 0);
    std::memset(full_name.data(), 'A', kFirNameSize);

    Bytes invalid(kFirBlockSize, 0);
    // E4 is a lead byte without its continuation and gives one U+FFFD. ED A0 80 encodes a
    // surrogate, which UTF-8 forbids, and gives three. E2 82 is cut off by the zero after it and
    // gives one for both bytes. The letter A, C3 A4 and the four-byte character stay.
    const Bytes odd = hex("E4 41 C3 A4 ED A0 80 F0 9F 98 80 E2 82");
    std::copy(odd.begin(), odd.end(), invalid.begin());

    struct Case {
        const char* name;
        Bytes payload;
        std::string block_name;
    };
    const Case cases[] = {
        {"dashes", named, "---"},
        {"no terminator", full_name, std::string(32, 'A')},
        {"lossy UTF-8", invalid,
         "\xEF\xBF\xBD"
         "A\xC3\xA4\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"taps only", Bytes(named.begin() + kFirNameSize, named.end()), ""},
    };
    for (const Case& c : cases) {
        auto block = parse_fir_block(c.payload);
        ASSERT_TRUE(block) << c.name;
        EXPECT_EQ(block->name, c.block_name) << c.name;
        ASSERT_EQ(block->taps.size(), 512u) << c.name;
    }
    auto block = parse_fir_block(named);
    EXPECT_EQ(block->taps[0], 1.0f);
    EXPECT_EQ(block->taps[1], -2.0f);
    EXPECT_EQ(block->taps[2], 0.0f);

    // The sizes lie one byte to either side of the two accepted ones: 2048 for 512 taps of 4
    // bytes, and 2080 with the 32-byte name.
    for (std::size_t size : {0u, 2047u, 2049u, 2079u, 2081u}) {
        auto refused = parse_fir_block(Bytes(size, 0));
        ASSERT_FALSE(refused) << size;
        EXPECT_EQ(refused.error(), (ProtocolError{error::UnsupportedLength{"FIR", size}}));
    }
    EXPECT_EQ(error_text(parse_fir_block(Bytes(2081, 0)).error()),
              "FIR: length 2081 is not supported");
    // This lower-level helper doesn't check the length: of 7 bytes the first 4 make a tap and the
    // 3 left over are dropped.
    EXPECT_EQ(taps_from_bytes(hex("00 00 80 3F 01 02 03")), (Taps{1.0f}));
}

TEST(Fir, NeutralBlockIsTheNamedUnitImpulse) {
    const Bytes block = neutral_fir_block();
    ASSERT_EQ(block.size(), 2080u);
    EXPECT_EQ(to_hex(ByteView(block).first(4)), "2D 2D 2D 00");
    EXPECT_EQ(to_hex(ByteView(block).subspan(32, 4)), "00 00 80 3F");
    // The known bytes are blanked in a copy, so comparing with zeros proves that nothing else in
    // the block is set.
    Bytes rest = block;
    std::memset(rest.data(), 0, 3);
    std::memset(rest.data() + 32, 0, 4);
    EXPECT_EQ(rest, Bytes(2080, 0));
    EXPECT_EQ(parse_fir_block(block).value(), (FirBlock{"---", impulse()}));
}

// The payload is the name padded with zeros to 32 bytes, then the taps, the same layout that
// parse_fir_block reads.
TEST(Fir, BuildsTheUploadMessage) {
    auto message = fir_upload_message(2, "Sub", impulse());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->code, 0x12B);
    EXPECT_EQ(message->channel, 2);
    EXPECT_EQ(message->sub_index, 0);
    EXPECT_EQ(message->word, 0u);
    EXPECT_EQ(message->selector, 1);
    Bytes expected = hex("53 75 62");
    expected.resize(kFirNameSize, 0);
    const Bytes one = hex("00 00 80 3F");
    expected.insert(expected.end(), one.begin(), one.end());
    expected.resize(kFirBlockSize, 0);
    EXPECT_EQ(message->payload, expected);

    // The 2080 payload bytes and 13 bytes of framing make a body of 2093. At 450 bytes per
    // datagram that is 4 full segments and a last one of 293.
    auto datagrams = encode_segmented(*message);
    ASSERT_TRUE(datagrams);
    ASSERT_EQ(datagrams->size(), 5u);
    EXPECT_EQ(parse_datagram_header(datagrams->front())->last_segment_len, 293);

    // An empty name and one of exactly 32 bytes are both accepted; '~' is the highest printable
    // ASCII character.
    EXPECT_TRUE(fir_upload_message(0, "", impulse()));
    EXPECT_TRUE(fir_upload_message(0, std::string(32, '~'), impulse()));
}

TEST(Fir, RefusesBadUploads) {
    Taps with_nan = impulse();
    with_nan[511] = kNaN;
    Taps with_inf = impulse();
    with_inf[3] = -kInf;
    const Taps short_taps(511, 0.0f);
    // This list breaks two rules at once. Its expected message names 511, so the count is checked
    // before the values.
    Taps short_with_nan = short_taps;
    short_with_nan[0] = kNaN;
    struct Case {
        const char* name;
        std::string label;
        Taps taps;
        std::string text;
    };
    const std::string invalid_name = "Name too long or with characters outside ASCII";
    // Checks run in the order name, count, values, and the first failure decides the message. A
    // non-finite tap is reported with the valid count 512, as when writing text.
    const Case cases[] = {
        {"33 bytes", std::string(33, 'a'), impulse(), invalid_name},
        {"tab", "a\tb", impulse(), invalid_name},
        {"DEL", "a\x7F", impulse(), invalid_name},
        {"UTF-8", "\xC3\xA4", impulse(), invalid_name},
        {"name checked before taps", std::string(33, 'a'), short_taps, invalid_name},
        {"511 taps", "Sub", short_taps, "FIR: length 511 is not supported"},
        {"513 taps", "Sub", Taps(513, 0.0f), "FIR: length 513 is not supported"},
        {"count checked before values", "Sub", short_with_nan, "FIR: length 511 is not supported"},
        {"NaN", "Sub", with_nan, "FIR: length 512 is not supported"},
        {"infinity", "Sub", with_inf, "FIR: length 512 is not supported"},
    };
    for (const Case& c : cases) {
        auto message = fir_upload_message(1, c.label, c.taps);
        ASSERT_FALSE(message) << c.name;
        EXPECT_EQ(error_text(message.error()), c.text) << c.name;
    }
}

}  // namespace
}  // namespace amp
