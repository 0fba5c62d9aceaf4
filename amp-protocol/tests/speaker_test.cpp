/*
 * Checks the 2669-byte speaker preset image in both directions, and the JSON that goes in and
 * comes out around it. sample_channel and kMeta feed build_speaker_preset, whose image is compared
 * byte by byte at fixed offsets and also parsed back into a SpeakerPreset. Text passes through
 * sanitize_text on the way in and is read up to the first zero byte on the way out, so the two
 * sides are tested separately. The last tests cover the value made from a parsed preset and the
 * reading of a SpeakerMeta from JSON.
 */
#include "amp/speaker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hex.hpp"

namespace amp {
namespace {

using nlohmann::json;
using ::test::hex;
using ::test::to_hex;

// An output channel whose managed fields are all easy to spot, and whose other fields are
// set too, to show that they stay out of the preset.
ChannelState sample_channel() {
    ChannelState c;
    for (std::size_t b = 0; b < kEqBandCount; ++b) {
        // Kind, boost, frequency and Q differ from band to band, so swapped bands or fields show
        // up. Bands 0, 3, 6 and 9 are disabled, and the round trip expects their kinds back as
        // well.
        c.eq_out.bands[b] = EqBand{.kind = static_cast<std::uint8_t>(b),
                                   .enabled = b % 3 != 0,
                                   .boost_db = -1.5f * static_cast<float>(b),
                                   .freq_hz = 100.0f * static_cast<float>(b + 1),
                                   .q = 0.7f + static_cast<float>(b)};
    }
    c.eq_out.bypass = true;
    c.volume_out_db = -3.5f;
    c.delay_out_ms = 1.25f;
    c.inverted = true;
    c.limiter.rms = {.attack_ms = 300,
                     .release_factor = 8,
                     .threshold_v = 40.5f,
                     .bypass = true,
                     .auto_ = true,
                     .max_v = 99.0f};
    c.limiter.peak = {
        .hold_ms = 12, .decay_ms = 500, .threshold_v = 60.25f, .bypass = false, .max_v = 77.0f};
    c.load_ohm = 8.0f;
    c.speaker_name = "Top L";
    // The preset does not take this over: its output_active reads back as true.
    c.output_active = false;
    c.trim_db = 6.0f;
    c.source_name = "Dante 1";
    c.eq_in.bypass = true;
    c.fir_bypass = true;
    return c;
}

// Ü and the tab are each replaced by an underscore in the image. The notes are written there but
// are not part of the parsed preset.
const SpeakerMeta kMeta{"Acme", "Line", "Ü-12", "2-way", "tab\there"};

Bytes sample_image() { return build_speaker_preset(kMeta, "Rack 1", sample_channel()); }

// Builds the expected 105 bytes from offset 2564 to the end: 16 + 8 + 4 + 64 + 13, and 2564 + 105
// gives 2669. Every piece but the last ends in a space, because the text must equal the output of
// to_hex exactly.
std::string tail_hex() {
    std::string h;
    for (int i = 0; i < 8; ++i) h += "48 00 ";
    for (int i = 0; i < 4; ++i) h += "78 03 ";
    h += "01 01 01 01 ";
    for (int i = 0; i < 4; ++i) h += "00 00 07 C3 00 00 82 C2 00 00 00 00 00 00 A8 41 ";
    h += "00 00 C8 42 00 00 7A 44 00 40 1C 46 01";
    return h;
}

TEST(SpeakerPreset, RoundTripsTheChannelsOutputSettings) {
    const Bytes image = sample_image();
    ASSERT_EQ(image.size(), 2669u);
    auto preset = parse_speaker_preset(image);
    ASSERT_TRUE(preset);

    const ChannelState c = sample_channel();
    SpeakerPreset expected{.brand = "Acme",
                           .family = "Line",
                           .model = "_-12",
                           .ways = "2-way",
                           .device = "Rack 1",
                           .speaker_name = "Top L",
                           .eq_out = c.eq_out,
                           .delay_out_ms = 1.25f,
                           .inverted = true,
                           .limiter = c.limiter,
                           .load_ohm = 8.0f,
                           .volume_out_db = -3.5f,
                           .output_active = true};
    // The channel holds 99 and 77 here, but the image has zero bytes in both places, so zero is
    // what comes back.
    expected.limiter.rms.max_v = 0.0f;  // never written
    expected.limiter.peak.max_v = 0.0f;
    EXPECT_EQ(*preset, expected);

    ChannelState manual = c;
    // The automatic flag is stored inverted, and sample_channel has it on; this second trip covers
    // the off state.
    manual.limiter.rms.auto_ = false;
    auto back = parse_speaker_preset(build_speaker_preset(kMeta, "Rack 1", manual));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->limiter.rms.auto_);
}

TEST(SpeakerPreset, WritesTheFixedPartsAtTheirOffsets) {
    const Bytes image = sample_image();
    const ByteView v(image);
    struct Case {
        const char* name;
        std::size_t offset;
        const char* bytes;
    };
    // The EQ part starts with a marker byte at 2366, followed by ten bands of 14 bytes: kind,
    // boost, frequency, Q and a reset byte. Band 1 therefore starts at 2367 + 14 = 2381, its reset
    // byte is at 2394, and the bypass byte follows the last band at 2367 + 140 = 2507. Numbers are
    // little-endian, so an attack of 300 (0x012C) reads 2C 01.
    const Case cases[] = {
        {"brand", 0, "41 63 6D 65 00"},
        {"model, umlaut cleaned", 80, "5F 2D 31 32 00"},
        {"notes, tab cleaned", 170, "74 61 62 5F 68 65 72 65 00"},
        {"version", 250, "01 00 00 00"},
        {"device", 254, "52 61 63 6B 20 31 00"},
        {"FIR name", 286, "2D 2D 2D 00"},
        {"FIR tap 0", 318, "00 00 80 3F"},
        {"EQ marker, band 0 disabled kind 0", 2366, "01 FF"},
        {"band 1 enabled kind 1, boost -1.5", 2381, "01 00 00 C0 BF"},
        {"band 1 reset byte, band 2", 2394, "00 02"},
        {"EQ bypass, output volume", 2507, "01 00 00 60 C0"},
        {"inverted, RMS attack, release", 2516, "01 2C 01 08"},
        {"RMS bypass, auto inverted, max 0", 2524, "01 00 00 00 00 00"},
        {"peak hold, decay", 2530, "0C 00 F4 01"},
        {"peak bypass, max 0, output active", 2538, "00 00 00 00 00 01"},
        {"load", 2544, "00 00 00 41"},
        {"speaker name", 2548, "54 6F 70 20 4C 00"},
    };
    for (const Case& c : cases) {
        const Bytes expected = hex(c.bytes);
        EXPECT_EQ(to_hex(v.subspan(c.offset, expected.size())), c.bytes) << c.name;
    }
    EXPECT_EQ(to_hex(v.subspan(2564)), tail_hex());
    // The FIR part has a 32-byte name at 286 and then 512 taps of four bytes from 318. Tap 0 is
    // 1.0 and the other 511, bytes 322 to 2365, are zero.
    EXPECT_EQ(Bytes(v.begin() + 322, v.begin() + 2366), Bytes(2366 - 322, 0));

    // A preset of other content has the same FIR and tail bytes.
    const Bytes other = build_speaker_preset({}, "", ChannelState{});
    // The range ends at 2367 so that it takes in the EQ marker byte at 2366 too.
    EXPECT_EQ(Bytes(other.begin() + 286, other.begin() + 2367),
              Bytes(image.begin() + 286, image.begin() + 2367));
    EXPECT_EQ(Bytes(other.begin() + 2564, other.end()), Bytes(image.begin() + 2564, image.end()));
}

TEST(SpeakerPreset, CutsAndCleansTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t n;
        std::string clean;
    };
    // The limit counts characters, not bytes: the three bytes of the euro sign become one
    // underscore, so a limit of 2 still leaves room for the u. Control characters and a byte that
    // is not valid UTF-8 also become one underscore each.
    const Case cases[] = {
        {"longer than the field", std::string(45, 'b'), 40, std::string(40, 'b')},
        {"umlaut is one character", "Ü-12", 40, "_-12"},
        {"a three-byte character", "€uro", 2, "_u"},
        {"a four-byte character",
         "\xF0\x9F\x94\x8A"
         "x",
         40, "_x"},
        {"tab and DEL", "a\tb\x7F", 40, "a_b_"},
        {"invalid byte", "\xFFok", 40, "_ok"},
        {"empty", "", 16, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_text(c.text, c.n), c.clean) << c.name;
    }

    ChannelState channel;
    channel.speaker_name = "ABCDEFGHIJKLMNOPQR";  // 18 characters, field of 16
    SpeakerMeta meta{.brand = std::string(45, 'b'), .ways = "3"};
    // The device text is cut to its 32-byte field, just as the brand is cut to 40.
    auto preset = parse_speaker_preset(build_speaker_preset(meta, std::string(40, 'd'), channel));
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->brand, std::string(40, 'b'));
    EXPECT_EQ(preset->device, std::string(32, 'd'));
    EXPECT_EQ(preset->speaker_name, "ABCDEFGHIJKLMNOP");  // fills the field, no terminator
}

TEST(SpeakerPreset, ReadsTextFieldsUpToTheFirstZero) {
    Bytes image = sample_image();
    const Bytes abc = hex("41 42 00 43");
    std::copy(abc.begin(), abc.end(), image.begin() + 40);      // family
    // 0xFF can't occur in UTF-8, so each of the 50 bytes becomes its own U+FFFD, three bytes long.
    // With no zero byte in the field, reading stops at the field's end and does not run on into
    // the notes at 170.
    std::fill(image.begin() + 120, image.begin() + 170, 0xFF);  // ways
    auto preset = parse_speaker_preset(image);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->family, "AB");
    std::string replaced;
    for (int i = 0; i < 50; ++i) replaced += "\xEF\xBF\xBD";
    EXPECT_EQ(preset->ways, replaced);
}

TEST(SpeakerPreset, RefusesImagesOfAnotherSize) {
    // Only the exact length is accepted: one byte less, one byte more and the 11023 bytes of a
    // system preset are all refused, and the error repeats the size received.
    for (std::size_t size : {0u, 2668u, 2670u, 11023u}) {
        auto preset = parse_speaker_preset(Bytes(size, 0));
        ASSERT_FALSE(preset) << size;
        EXPECT_EQ(error_text(preset.error()),
                  fmt::format("Lautsprecher-Preset: length {} is not supported", size));
    }
}

TEST(SpeakerPreset, ResultValueHasTheThirteenKeys) {
    SpeakerPreset preset = parse_speaker_preset(sample_image()).value();
    preset.volume_out_db = 0.1f;
    preset.load_ohm = std::numeric_limits<float>::quiet_NaN();
    const json v = speaker_preset_to_value(preset);
    std::vector<std::string> keys;
    for (const auto& [key, value] : v.items()) keys.push_back(key);
    // The keys come out alphabetically because nlohmann::json keeps its objects sorted, so the
    // expected list must be sorted too.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"brand", "delay_out_ms", "device", "eq_out", "family",
                                        "inverted", "limiter", "load_ohm", "model", "output_active",
                                        "speaker_name", "volume_out_db", "ways"}));
    // The float is widened to double before printing, which shows the digits of the nearest float
    // to 0.1 and not a rounded 0.1.
    EXPECT_EQ(v["volume_out_db"].dump(), "0.10000000149011612");
    // JSON has no NaN. The check is on the value itself, not on its printed text.
    EXPECT_TRUE(v["load_ohm"].is_null());
    EXPECT_EQ(v["model"], "_-12");
    EXPECT_EQ(v["output_active"], true);
    EXPECT_EQ(v["eq_out"]["bands"].size(), 10u);
    EXPECT_EQ(v["limiter"]["rms"]["attack_ms"], 300);
}

TEST(SpeakerMeta, ReadsTheDescriptionFromJson) {
    struct Case {
        const char* name;
        const char* args;
        Outcome<SpeakerMeta> meta;
    };
    // Only ways is required; the other texts stay empty when absent. A wrong type is reported
    // ahead of a missing field: a null in notes wins although ways is absent too. Unknown keys may
    // hold a value of another type, such as the array in color.
    const Case cases[] = {
        {"all keys", R"({"brand":"A","family":"F","model":"M","ways":"2","notes":"N"})",
         SpeakerMeta{"A", "F", "M", "2", "N"}},
        {"ways alone", R"({"ways":"3-way"})", SpeakerMeta{.ways = "3-way"}},
        {"other keys ignored unexamined", R"({"ways":"2","color":[1],"channel":1,"file":"x"})",
         SpeakerMeta{.ways = "2"}},
        {"no ways", R"({"brand":"A"})", std::unexpected("missing field `ways`")},
        {"number for a text", R"({"brand":5,"ways":"2"})",
         std::unexpected("invalid type: integer `5`, expected a string")},
        {"bad value before the missing field", R"({"notes":null})",
         std::unexpected("invalid type: null, expected a string")},
        {"not an object", R"(["2"])",
         std::unexpected("invalid type: a sequence, expected struct SpeakerMeta")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speaker_meta_visit(json::parse(c.args)), c.meta) << c.name;
    }
    EXPECT_EQ(speaker_meta_field("ways"), SpeakerMetaField::Ways);
    // Key names are case-sensitive.
    EXPECT_EQ(speaker_meta_field("Ways"), std::nullopt);
}

}  // namespace
}  // namespace amp
