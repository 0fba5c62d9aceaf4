/*
 * Checks the system preset image, which is a 2687-byte dump followed by four FIR blocks and a
 * 16-byte marker, and the naming of differences between two dumps. sample_dump supplies the common
 * starting point: the preset tests build an image from it, parse that image again and damage
 * single bytes, while the DumpChanges tests flip bytes in a copy and compare the names returned.
 * Positions are written as plain byte offsets, with rec turning a channel and an offset in its
 * record into one.
 */
#include "amp/system_preset.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "amp/fir.hpp"

#include "hex.hpp"

namespace amp {
namespace {

using ::test::to_hex;

// A zero Dump with a name and a few settings, so that the copy can be told apart.
Bytes sample_dump() {
    Bytes d(kDumpSize, 0);
    // Six bytes are copied without a terminator; the zero fill behind them ends the name.
    std::memcpy(d.data(), "Rack 1", 6);
    d[32] = 1;                // standby
    d[36 + 44] = 0x40;        // a byte of channel 0's output volume
    d[kDumpSize - 1] = 0xAB;  // the undecoded tail is kept too
    return d;
}

TEST(SystemPreset, BuildsTheImageWithFourNeutralBlocksAndTheMarker) {
    const Bytes dump = sample_dump();
    auto image = build_system_preset(dump);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 11023u);
    const ByteView v(*image);
    EXPECT_EQ(Bytes(v.begin(), v.begin() + kDumpSize), dump);
    // Each block is 2080 bytes, a 32-byte name and 512 taps of four bytes. The first follows the
    // dump at 2687 and the fourth ends at 2687 + 4 * 2080 = 11007, where the marker begins; 16
    // more bytes give 11023.
    for (std::size_t block : {2687u, 4767u, 6847u, 8927u}) {
        EXPECT_EQ(to_hex(v.subspan(block, 4)), "2D 2D 2D 00") << block;
        EXPECT_EQ(to_hex(v.subspan(block + 32, 4)), "00 00 80 3F") << block;
        EXPECT_EQ(Bytes(v.begin() + block, v.begin() + block + 2080), neutral_fir_block()) << block;
    }
    EXPECT_EQ(to_hex(v.subspan(11007)), "46 49 52 3D 3D 32 30 38 30 00 00 00 00 00 00 00");
}

TEST(SystemPreset, ReadsBackWhatItBuilt) {
    const Bytes dump = sample_dump();
    auto preset = parse_system_preset(build_system_preset(dump).value());
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->dump, dump);
    EXPECT_EQ(preset->info.device, "Rack 1");
    EXPECT_EQ(preset->info.state, parse_dump(dump).value());
    EXPECT_TRUE(preset->info.state.standby);
    EXPECT_TRUE(preset->info.fir_neutral);
}

TEST(SystemPreset, AnyChangedFirByteMakesThePresetNotNeutral) {
    Bytes image = build_system_preset(sample_dump()).value();
    // These are the edges: the first and last byte of the first block's name, its first tap, the
    // last byte of that block, the starts of blocks two and four, the last FIR byte at 11006, and
    // both ends of the marker. The loop below adds every eleventh byte in between.
    std::vector<std::size_t> positions{2687, 2718, 2719, 4766, 4767, 8927, 11006, 11007, 11022};
    for (std::size_t n = kSystemPresetFirOffset; n < kSystemPresetSize; n += 11) {
        positions.push_back(n);
    }
    for (std::size_t n : positions) {
        image[n] ^= 0x01;
        auto preset = parse_system_preset(image);
        // The same XOR restores the byte, so each round tests one changed byte and not a growing
        // number of them.
        image[n] ^= 0x01;
        ASSERT_TRUE(preset) << n;
        // A changed marker byte affects neither the parsing nor the neutral flag; only the FIR
        // blocks count for it.
        ASSERT_EQ(preset->info.fir_neutral, n >= kSystemPresetMarkerOffset) << n;
    }
}

TEST(SystemPreset, RefusesWrongSizes) {
    // A bare dump of 2687 bytes is no preset, and below a preset of 11023 bytes is no dump. The
    // error carries the name of the expected image and the size received.
    for (std::size_t size : {0u, 11022u, 11024u, 2687u}) {
        auto preset = parse_system_preset(Bytes(size, 0));
        ASSERT_FALSE(preset) << size;
        EXPECT_EQ(preset.error(), (ProtocolError{error::UnsupportedLength{"System Preset", size}}));
    }
    EXPECT_EQ(error_text(parse_system_preset(Bytes(11022, 0)).error()),
              "System Preset: length 11022 is not supported");
    for (std::size_t size : {0u, 2686u, 2688u, 11023u}) {
        auto image = build_system_preset(Bytes(size, 0));
        ASSERT_FALSE(image) << size;
        EXPECT_EQ(image.error(), (ProtocolError{error::UnsupportedLength{"Dump", size}}));
    }
}

TEST(SystemPreset, InfoValueHasItsThreeKeys) {
    const auto preset = parse_system_preset(build_system_preset(sample_dump()).value()).value();
    const nlohmann::json v = system_preset_info_to_value(preset.info);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v["device"], "Rack 1");
    EXPECT_EQ(v["fir_neutral"], true);
    EXPECT_EQ(v["state"]["name"], "Rack 1");
    EXPECT_EQ(v["state"]["channels"].size(), 4u);
    // The 21 characters reach just into the second key, which pins the order: device before
    // fir_neutral.
    EXPECT_EQ(v.dump().substr(0, 21), R"({"device":"Rack 1","f)");
}

// Channel records are 515 bytes long and start at 36, so rec(1, 368) is 36 + 515 + 368 = 919. The
// fourth record ends at 2096, where the first link byte in the cases below lies.
constexpr std::size_t rec(std::size_t channel, std::size_t offset) {
    return 36 + 515 * channel + offset;
}

TEST(DumpChanges, NamesEachDifferingSettingOnceInByteOrder) {
    struct Case {
        const char* name;
        std::vector<std::size_t> bytes;  // positions flipped in B
        std::vector<std::string> changes;
    };
    std::vector<std::size_t> whole_deq;
    // All 105 bytes from 410 to the end of the record differ, yet they must yield a single name.
    for (std::size_t o = 410; o < 515; ++o) whole_deq.push_back(rec(3, o));
    // One record serves an input and an output, so channel 2 appears as Input 3 or as Output C
    // depending on the byte. In a record the input EQ block starts at 85 and the output EQ block
    // at 226, each 141 bytes long. Bytes with an empty list of changes do differ but are left out
    // of the result. The last case lists its bytes in reverse to show that position decides the
    // order.
    const Case cases[] = {
        {"equal", {}, {}},
        {"device name", {5}, {"Device type"}},
        {"name and standby", {5, 32}, {"Device type", "Standby"}},
        {"bridge bytes once", {34, 35}, {"Bridge"}},
        {"encoder lock, links, matrix, priority",
         {33, 2096, 2159, 2199, 2215},
         {"Encoder lock", "Input link", "Output link", "AnalogMatrix", "Priority"}},
        {"input 3 source name", {rec(2, 380)}, {"Input 3: Source name"}},
        {"output B FIR bypass", {rec(1, 368)}, {"Output B: FIR bypass"}},
        {"output A DEQ", {rec(0, 410)}, {"Output A: DEQ"}},
        {"whole DEQ of output D", whole_deq, {"Output D: DEQ"}},
        {"input side extras",
         {rec(3, 8), rec(3, 23), rec(3, 49)},
         {"Input 4: Dante Gain/Delay", "Input 4: AES Gain/Delay", "Input 4: Source select"}},
        {"output side extras",
         {rec(2, 68), rec(2, 84), rec(2, 367)},
         {"Output C: RMS maximum", "Output C: Peak maximum", "Output C: dzdy"}},
        {"trim, routing, output delay, scene, tail ignored",
         {rec(0, 0), rec(0, 3), rec(1, 24), rec(1, 43), rec(2, 54), rec(2, 57), 2160, 2191, 2192,
          2216, 2236, 2686},
         {}},
        {"input EQ band 0 reset byte", {rec(0, 85 + 13)}, {"Input 1: EQ reset"}},
        {"parametric boost ignored", {rec(0, 85 + 14 * 4 + 1)}, {}},
        {"high-pass boost", {rec(0, 85 + 1)}, {"Input 1: Gain/Q on high- or low-pass"}},
        {"low-pass Q of output C",
         {rec(2, 226 + 14 * 9 + 12)},
         {"Output C: Gain/Q on high- or low-pass"}},
        {"output EQ bypass", {rec(0, 226 + 140)}, {"Output A: EQ bypass"}},
        {"first differing byte decides the order",
         {rec(0, 85 + 1), rec(0, 85 + 28 + 13)},
         {"Input 1: Gain/Q on high- or low-pass", "Input 1: EQ reset"}},
        {"records in byte order",
         {rec(1, 378), rec(0, 410)},
         {"Output A: DEQ", "Input 2: Source name"}},
    };
    const Bytes a = sample_dump();
    for (const Case& c : cases) {
        Bytes b = a;
        for (std::size_t n : c.bytes) b[n] ^= 0x5A;
        auto changes = dump_changes(a, b);
        ASSERT_TRUE(changes) << c.name;
        EXPECT_EQ(*changes, c.changes) << c.name;
        // Swapping the two dumps must give the same names, since only the places that differ are
        // reported and not the values.
        EXPECT_EQ(dump_changes(b, a).value(), c.changes) << c.name;
    }
}

TEST(DumpChanges, NamesTheEqBlockBytes) {
    struct Case {
        std::size_t offset;
        std::optional<std::string_view> name;
    };
    // Offsets count from the start of an EQ block: ten bands of 14 bytes, then the bypass byte at
    // 140. In a band, 1 to 4 are the boost, 5 to 8 the frequency, 9 to 12 the Q and 13 the reset
    // byte. Boost and Q are named only for band 0 and band 9, which starts at 126; the Q of band
    // 8, at 121, gives nothing. Offset 141 is already past the block.
    const Case cases[] = {
        {140, "EQ bypass"},
        {13, "EQ reset"},
        {14 * 5 + 13, "EQ reset"},
        {139, "EQ reset"},
        {1, "Gain/Q on high- or low-pass"},
        {4, "Gain/Q on high- or low-pass"},
        {9, "Gain/Q on high- or low-pass"},
        {12, "Gain/Q on high- or low-pass"},
        {126 + 1, "Gain/Q on high- or low-pass"},
        {126 + 12, "Gain/Q on high- or low-pass"},
        {0, std::nullopt},
        {5, std::nullopt},
        {8, std::nullopt},
        {126, std::nullopt},
        {14 + 1, std::nullopt},
        {14 * 8 + 9, std::nullopt},
        {141, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eq_changes(c.offset), c.name) << c.offset;
    }
}

TEST(DumpChanges, RefusesTheFirstDumpOfAWrongSize) {
    struct Case {
        std::size_t a;
        std::size_t b;
        std::size_t reported;
    };
    // When both sizes are wrong, as with 1 and 2, the first argument is the one reported.
    const Case cases[] = {{2686, 2687, 2686}, {2687, 2688, 2688}, {1, 2, 1}, {0, 2687, 0}};
    for (const Case& c : cases) {
        auto changes = dump_changes(Bytes(c.a, 0), Bytes(c.b, 0));
        ASSERT_FALSE(changes) << c.a << " " << c.b;
        EXPECT_EQ(changes.error(), (ProtocolError{error::UnsupportedLength{"Dump", c.reported}}));
    }
    EXPECT_EQ(error_text(dump_changes(Bytes(2686, 0), Bytes(kDumpSize, 0)).error()),
              "Dump: length 2686 is not supported");
}

}  // namespace
}  // namespace amp
