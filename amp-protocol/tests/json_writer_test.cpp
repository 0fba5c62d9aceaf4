/*
 * Tests the streaming JSON writer, which appends to a string owned by the caller and places commas
 * and colons itself. Number tests cover the shortest text for floats and doubles and prove that
 * floats survive a round trip bit for bit. String and key tests cover escaping and the replacement
 * of invalid UTF-8. The structural tests drive one writer through nested calls in document order,
 * with a key before each object member.
 */
#include "amp/json_writer.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace amp {
namespace {

// A temporary writer is enough, since the text lands in out and outlives it.
std::string float_text(float v) {
    std::string out;
    JsonWriter(out).number(v);
    return out;
}

TEST(JsonFloat, ShortestFormWithADecimalPoint) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* text;
    };
    // The shorter of plain and exponent notation wins, and plain wins a tie. 10000 and 1e+04 are
    // both 5 characters, so it stays plain; 100000 is longer than 1e+05 and switches; 250000 is
    // shorter than 2.5e+05 and stays. After that ".0" is added where no point exists, which gives
    // 1.0e+05.
    const Case cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {6.0f, "6.0"},
        {-3.5f, "-3.5"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {-6.0f, "-6.0"},
        {100.0f, "100.0"},
        {123456.7f, "123456.7"},
        {999999.0f, "999999.0"},
        {10000.0f, "10000.0"},
        {100000.0f, "1.0e+05"},
        {250000.0f, "250000.0"},
        {1e6f, "1.0e+06"},
        {1234567.0f, "1234567.0"},
        {16777216.0f, "16777216.0"},
        {1e7f, "1.0e+07"},
        {1.5e10f, "1.5e+10"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {1e-7f, "1.0e-07"},
        {0.001f, "0.001"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1.0e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << c.text;
    }
}

// Every finite float comes out as a JSON number with a decimal point that reads back as
// the same 32-bit value.
TEST(JsonFloat, ReadsBackAsTheSameFloat) {
    std::uint32_t bits = 0x12345678;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 1664525u + 1013904223u;  // spread over every exponent
        const float v = std::bit_cast<float>(bits);
        // Non-finite values are written as null and can't be read back as a number.
        if (!std::isfinite(v)) continue;
        const std::string text = float_text(v);
        ASSERT_NE(text.find('.'), std::string::npos) << text;
        float back = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc{}) << text;
        // from_chars stops quietly at the first character it can't use, so the end position must
        // be checked to prove that the whole text is the number.
        ASSERT_EQ(end, text.data() + text.size()) << text;
        // Comparing bits also catches a lost minus sign on zero, which == would miss.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
        // Without a point or an exponent a JSON parser would take the number for an integer and
        // change its type.
        ASSERT_TRUE(nlohmann::json::parse(text).is_number_float()) << text;
    }
}

TEST(JsonDouble, ShortestFormWithADecimalPoint) {
    std::string out;
    // 0.1 and the widened 0.1f are different doubles, so they need different texts; the writer
    // must not shorten the second to 0.1.
    for (double v :
         {0.1, 2.0, 1e300, static_cast<double>(0.1f), std::numeric_limits<double>::quiet_NaN()}) {
        // Each value gets a fresh writer on the same string, so no comma is placed between them
        // and the blanks are added by hand.
        JsonWriter(out).number(v);
        out.push_back(' ');
    }
    EXPECT_EQ(out, "0.1 2.0 1.0e+300 0.10000000149011612 null ");
}

TEST(JsonString, EscapesAsJson) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The control-character case passes an explicit length of 3, because the string would
    // otherwise end at its NUL. DEL and the slash need no escape in JSON.
    const Case cases[] = {
        {"plain", "Amp 1", R"("Amp 1")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"delete and slash as they are", "\x7f/", "\"\x7f/\""},
        {"non-ASCII as UTF-8", "B\xC3\xBChne \xEF\xBF\xBD", "\"B\xC3\xBChne \xEF\xBF\xBD\""},
        {"invalid UTF-8 replaced", "a\xE4z", "\"a\xEF\xBF\xBDz\""},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonWriter(out).string(c.in);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(JsonWriter, PlacesCommasAndColons) {
    // Text already in the string stays untouched and has no influence on where commas go.
    std::string text = "prefix:";
    JsonWriter w(text);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.integer(1);
    // 8-bit integers must come out as -1 and 255, not as characters.
    w.integer(std::int8_t{-1});
    // After a nested object or array closes, the writer must know again that the outer array
    // already has elements; the empty array that follows needs its comma.
    w.begin_object();
    w.key("b");
    w.null();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("c");
    w.boolean(true);
    w.key("d");
    w.begin_object();
    w.end_object();
    w.key("e");
    w.number(2.0f);
    w.key("f");
    // The text is inserted as it is, so the caller must supply complete JSON; the writer adds only
    // the comma and colon around it.
    w.raw(R"({"x":1})");
    w.key("g");
    w.string("s");
    w.key("h");
    // The invalid byte in this value is replaced by U+FFFD, where nlohmann's default dump would
    // throw.
    w.value(nlohmann::json{{"k", "bad\xFF"}, {"n", 0.5}});
    w.key("i");
    // The extreme 64-bit values show that neither signed nor unsigned integers pass through a
    // double, which would lose their last digits.
    w.integer(std::numeric_limits<std::int64_t>::min());
    w.key("j");
    w.integer(std::numeric_limits<std::uint64_t>::max());
    w.key("u8");
    w.integer(std::uint8_t{255});
    w.end_object();
    EXPECT_EQ(text,
              "prefix:{\"a\":[1,-1,{\"b\":null},[]],\"c\":true,\"d\":{},\"e\":2.0,"
              "\"f\":{\"x\":1},\"g\":\"s\",\"h\":{\"k\":\"bad\xEF\xBF\xBD\",\"n\":0.5},"
              "\"i\":-9223372036854775808,\"j\":18446744073709551615,\"u8\":255}");
}

TEST(JsonWriter, EscapesKeysThatAreNoLiterals) {
    std::string text;
    JsonWriter w(text);
    // A key known only at run time may hold quotes, line feeds or invalid bytes, so it needs the
    // same escaping as a string value. The view and the pointer below cover the other argument
    // types.
    const std::string from_page = "Group \"A\"\n\xE4";
    const std::string_view view = "v";
    const char* pointer = "p";
    w.begin_object();
    w.key(from_page);
    w.boolean(true);
    w.key(view);
    w.integer(1);
    w.key(pointer);
    w.integer(2);
    w.end_object();
    EXPECT_EQ(text, "{\"Group \\\"A\\\"\\n\xEF\xBF\xBD\":true,\"v\":1,\"p\":2}");
}

// The first value at top level gets no comma or other prefix, whether it is an array or a bare
// number.
TEST(JsonWriter, WritesTopLevelValuesOneAfterAnother) {
    std::string text;
    JsonWriter w(text);
    w.begin_array();
    w.end_array();
    EXPECT_EQ(text, "[]");
    std::string scalar;
    JsonWriter(scalar).number(-0.25f);
    EXPECT_EQ(scalar, "-0.25");
}

}  // namespace
}  // namespace amp
