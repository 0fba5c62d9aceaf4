/*
 * Builds raw payload bytes by hand, runs them through the amp payload parsers and compares the
 * result with a hand-written value. The helpers f32, text, hex, ByteWriter and BytePatcher produce
 * the input; heartbeat_bytes, identify_bytes and scene_bytes assemble larger payloads that the
 * decode_reply tests use again. Most checks compare whole structures, so a value that lands in a
 * wrong field fails as surely as a missing one. Refusals are checked both as error values and as
 * rendered text. The tests share no mutable state and can run in any order.
 */
#include "amp/parse.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "hex.hpp"

namespace amp {
namespace {

using ::test::hex;

// Goes through ByteWriter so the table cases can state floats as numbers; the stored order is low
// byte first, as the route case with 00 00 C0 C0 for -6.0 shows.
Bytes f32(float v) {
    Bytes out;
    ByteWriter(out).f32(v);
    return out;
}

// Adds no terminating zero. In the field tests the zero after a short name comes from the
// zero-filled buffer around it, and a name that fills its field has none.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The state that a Dump of zero bytes decodes to.
DeviceState zero_state() {
    // Fields not set below keep the defaults of DeviceState, so the tests built on this state also
    // require those defaults to equal what zero bytes decode to. Changing a default in DeviceState
    // can therefore break them.
    DeviceState s;
    for (ChannelState& c : s.channels) {
        for (Eq* eq : {&c.eq_in, &c.eq_out}) {
            // The kind byte carries the on/off state too, and its zero value means kind 0,
            // enabled.
            for (EqBand& band : eq->bands) band.enabled = true;
        }
        // The auto byte works the other way round from the bypass bytes: 0 is on and 1 is off.
        c.limiter.rms.auto_ = true;
    }
    return s;
}

// Turns an offset inside a channel record into an offset from the start of the Dump, which is what
// BytePatcher needs when it writes into the whole payload.
constexpr std::size_t rec(std::size_t channel, std::size_t offset) {
    return dump::channel_record(channel) + offset;
}

TEST(ParseDump, RefusesEveryOtherLength) {
    // Runs one past the valid size, so a Dump with a surplus byte must be refused as well and not
    // cut to length.
    for (std::size_t n = 0; n <= kDumpSize + 1; ++n) {
        if (n == kDumpSize) continue;
        auto parsed = parse_dump(Bytes(n, 0));
        ASSERT_FALSE(parsed) << n;
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping; without them the comma in the initializer would split the macro argument.
        EXPECT_EQ(parsed.error(), ProtocolError{(error::UnsupportedLength{"Dump", n})});
    }
    EXPECT_EQ(error_text(parse_dump(Bytes(2686, 0)).error()), "Dump: length 2686 is not supported");
}

// This is the baseline for the field table below: if it fails, nearly all cases there fail with
// it, so look here first.
TEST(ParseDump, ZeroDumpDecodesToTheNeutralState) {
    auto parsed = parse_dump(Bytes(kDumpSize, 0));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, zero_state());
}

// Each case writes bytes into a zero Dump and states how the decoded state changes from
// zero_state(); comparing the whole state also catches a byte landing in a wrong field.
TEST(ParseDump, ReadsEveryFieldFromItsOffset) {
    // The offset counts from the start of the Dump. The expect function edits a zero_state() copy;
    // an empty one states that the bytes are skipped and must leave no trace in the decoded state.
    struct Case {
        const char* name;
        std::size_t offset;
        Bytes bytes;
        std::function<void(DeviceState&)> expect;
    };
    // Fills the 32-byte name field completely, so the parser must stop at the field's end without
    // finding a zero. One case captures this string by reference, so it has to outlive the table.
    const std::string all32(32, 'x');
    // Bare numbers are positions in per-channel arrays: gains are 4 bytes apart, so channel 3 at
    // 2228 puts channel 0 at 2216, and the gate thresholds follow at 2232, one signed byte per
    // channel (9C is -100). In a record, the route from input i sits at 24 + 5 * i, a float and an
    // enable byte, so input 2 is at 34. An EQ kind byte with its top bit set means disabled and
    // holds the complement of the kind: FA is the complement of 05, so kind 5, disabled.
    const Case cases[] = {
        {"name", dump::kName, text("Stage Left"), [](DeviceState& s) { s.name = "Stage Left"; }},
        {"name without zero byte", dump::kName, text(all32),
         [&](DeviceState& s) { s.name = all32; }},
        {"name stops at zero", dump::kName, hex("41 00 42"), [](DeviceState& s) { s.name = "A"; }},
        {"undecodable name byte", dump::kName, hex("E4"),
         [](DeviceState& s) { s.name = "\xEF\xBF\xBD"; }},
        {"name keeps spaces", dump::kName, text(" a "), [](DeviceState& s) { s.name = " a "; }},
        {"standby", dump::kStandby, hex("02"), [](DeviceState& s) { s.standby = true; }},
        {"encoder lock not decoded", dump::kEncoderLock, hex("FF"), [](DeviceState&) {}},
        {"bridge not decoded", dump::kBridge, hex("FF FF"), [](DeviceState&) {}},
        {"links not decoded", dump::kInputLink, Bytes(64, 0xFF), [](DeviceState&) {}},
        {"scene", dump::kScene, text("Gala"), [](DeviceState& s) { s.scene = "Gala"; }},
        {"input active of channel 2", 2194, hex("01"),
         [](DeviceState& s) { s.channels[2].input_active = true; }},
        {"matrix and priority not decoded", dump::kAnalogMatrix, Bytes(20, 0xFF),
         [](DeviceState&) {}},
        {"amp gain of channel 3", 2228, f32(32.5f),
         [](DeviceState& s) { s.channels[3].amp_gain_db = 32.5f; }},
        {"gate threshold of channel 3", 2235, hex("9C"),
         [](DeviceState& s) { s.channels[3].noise_gate_db = -100; }},
        {"gate threshold of channel 0", 2232, hex("7F"),
         [](DeviceState& s) { s.channels[0].noise_gate_db = 127; }},
        {"tail not decoded", dump::kTail, Bytes(kDumpSize - dump::kTail, 0xFF),
         [](DeviceState&) {}},
        {"trim of channel 1", rec(1, 0), f32(-3.5f),
         [](DeviceState& s) { s.channels[1].trim_db = -3.5f; }},
        {"source delay", rec(0, 4), f32(1.25f),
         [](DeviceState& s) { s.channels[0].source_delay_ms = 1.25f; }},
        {"Dante and AES not decoded", rec(0, 8), Bytes(16, 0xFF), [](DeviceState&) {}},
        {"route from input 2 to output 0", rec(0, 34), Bytes{0x00, 0x00, 0xC0, 0xC0, 0x01},
         [](DeviceState& s) { s.channels[0].routing[2] = {-6.0f, true}; }},
        {"route from input 3 to output 3", rec(3, 39), Bytes{0, 0, 0, 0, 0x01},
         [](DeviceState& s) { s.channels[3].routing[3].enabled = true; }},
        {"output volume", rec(2, 44), f32(-12.0f),
         [](DeviceState& s) { s.channels[2].volume_out_db = -12.0f; }},
        {"output active", rec(2, 48), hex("01"),
         [](DeviceState& s) { s.channels[2].output_active = true; }},
        {"source select not decoded", rec(0, 49), hex("03"), [](DeviceState&) {}},
        {"input delay", rec(1, 50), f32(2.5f),
         [](DeviceState& s) { s.channels[1].delay_in_ms = 2.5f; }},
        {"output delay", rec(1, 54), f32(10.0f),
         [](DeviceState& s) { s.channels[1].delay_out_ms = 10.0f; }},
        {"inverted", rec(1, 58), hex("01"), [](DeviceState& s) { s.channels[1].inverted = true; }},
        {"RMS attack and release", rec(0, 59), hex("34 12 05"),
         [](DeviceState& s) {
             // Bytes 34 12 are a 16-bit number with the low byte first; the third byte of the run,
             // at offset 61, is the release factor.
             s.channels[0].limiter.rms.attack_ms = 0x1234;
             s.channels[0].limiter.rms.release_factor = 5;
         }},
        {"RMS threshold", rec(0, 62), f32(80.0f),
         [](DeviceState& s) { s.channels[0].limiter.rms.threshold_v = 80.0f; }},
        {"RMS bypass", rec(0, 66), hex("01"),
         [](DeviceState& s) { s.channels[0].limiter.rms.bypass = true; }},
        {"RMS auto byte 1 is off", rec(0, 67), hex("01"),
         [](DeviceState& s) { s.channels[0].limiter.rms.auto_ = false; }},
        {"RMS maximum", rec(0, 68), f32(141.0f),
         [](DeviceState& s) { s.channels[0].limiter.rms.max_v = 141.0f; }},
        {"peak hold and decay", rec(3, 72), hex("FF FF 10 00"),
         [](DeviceState& s) {
             // FF FF must come out as 65535, which pins the field as unsigned; 10 00 is 16.
             s.channels[3].limiter.peak.hold_ms = 65535;
             s.channels[3].limiter.peak.decay_ms = 16;
         }},
        {"peak threshold", rec(3, 76), f32(99.5f),
         [](DeviceState& s) { s.channels[3].limiter.peak.threshold_v = 99.5f; }},
        {"peak bypass", rec(3, 80), hex("01"),
         [](DeviceState& s) { s.channels[3].limiter.peak.bypass = true; }},
        {"peak maximum", rec(3, 81), f32(200.0f),
         [](DeviceState& s) { s.channels[3].limiter.peak.max_v = 200.0f; }},
        {"input EQ band 0 kind 5", rec(0, 85), hex("05"),
         [](DeviceState& s) { s.channels[0].eq_in.bands[0].kind = 5; }},
        {"input EQ band 3 kind 5 disabled", rec(0, 85 + 14 * 3), hex("FA"),
         [](DeviceState& s) { s.channels[0].eq_in.bands[3] = {.kind = 5, .enabled = false}; }},
        {"kind 0 disabled", rec(0, 85 + 14), hex("FF"),
         [](DeviceState& s) { s.channels[0].eq_in.bands[1].enabled = false; }},
        {"kind byte 0x80", rec(1, 85), hex("80"),
         [](DeviceState& s) { s.channels[1].eq_in.bands[0] = {.kind = 127, .enabled = false}; }},
        {"kind byte 0x7F", rec(1, 85), hex("7F"),
         [](DeviceState& s) { s.channels[1].eq_in.bands[0].kind = 127; }},
        {"output EQ band 9 numbers", rec(2, 226 + 14 * 9 + 1),
         [] {
             // The lambda is called on the spot to join three floats into one 12-byte run. A band
             // takes 14 bytes: kind, three floats and the reset byte. Band 9 of the output EQ
             // starts at 226 + 126 = 352, so its floats fill 353 to 364.
             Bytes b = f32(-4.5f);
             for (float v : {18000.0f, 0.707f}) {
                 Bytes more = f32(v);
                 b.insert(b.end(), more.begin(), more.end());
             }
             return b;
         }(),
         [](DeviceState& s) {
             // The floats are stored as boost, frequency, Q; three different values reveal a
             // swapped order.
             EqBand& band = s.channels[2].eq_out.bands[9];
             band.boost_db = -4.5f;
             band.freq_hz = 18000.0f;
             band.q = 0.707f;
         }},
        {"EQ reset byte not decoded", rec(0, 85 + 13), hex("FF"), [](DeviceState&) {}},
        {"input EQ bypass", rec(0, 85 + 140), hex("01"),
         [](DeviceState& s) { s.channels[0].eq_in.bypass = true; }},
        {"output EQ bypass", rec(0, 226 + 140), hex("01"),
         [](DeviceState& s) { s.channels[0].eq_out.bypass = true; }},
        {"dzdy not decoded", rec(0, 367), hex("FF"), [](DeviceState&) {}},
        {"FIR bypass", rec(1, 368), hex("01"),
         [](DeviceState& s) { s.channels[1].fir_bypass = true; }},
        {"input volume", rec(1, 369), f32(-0.5f),
         [](DeviceState& s) { s.channels[1].volume_in_db = -0.5f; }},
        {"noise gate byte non-zero", rec(1, 373), hex("01"),
         [](DeviceState& s) { s.channels[1].noise_gate_on = !kDumpNoiseGateInverted; }},
        {"load impedance", rec(1, 374), f32(8.0f),
         [](DeviceState& s) { s.channels[1].load_ohm = 8.0f; }},
        {"source name", rec(2, 378), text("Analog 3"),
         [](DeviceState& s) { s.channels[2].source_name = "Analog 3"; }},
        {"source name of 16 bytes", rec(2, 378), text("0123456789ABCDEF"),
         [](DeviceState& s) { s.channels[2].source_name = "0123456789ABCDEF"; }},
        {"speaker name", rec(3, 394), text("Top \xC3\xA4"),
         [](DeviceState& s) { s.channels[3].speaker_name = "Top \xC3\xA4"; }},
        {"DEQ not decoded", rec(0, 410), Bytes(105, 0xFF), [](DeviceState&) {}},
    };
    for (const Case& c : cases) {
        // A fresh buffer per case keeps the bytes of one case from leaking into the next.
        Bytes dump(kDumpSize, 0);
        // A failed ASSERT ends the test and skips the remaining cases, while the EXPECT below lets
        // the loop go on and report further mismatches.
        ASSERT_TRUE(BytePatcher(dump).bytes(c.offset, c.bytes)) << c.name;
        DeviceState expected = zero_state();
        c.expect(expected);
        auto parsed = parse_dump(dump);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(*parsed, expected) << c.name;
    }
}

TEST(ParseDump, TakesNonFiniteNumbersAsTheyCome) {
    Bytes dump(kDumpSize, 0);
    // NaN is unequal even to itself, so this test cannot compare whole states as the others do and
    // looks at the two fields singly.
    BytePatcher(dump).f32(rec(0, 369), std::numeric_limits<float>::quiet_NaN());
    BytePatcher(dump).f32(rec(0, 44), -std::numeric_limits<float>::infinity());
    auto parsed = parse_dump(dump);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::isnan(parsed->channels[0].volume_in_db));
    EXPECT_EQ(parsed->channels[0].volume_out_db, -std::numeric_limits<float>::infinity());
}

TEST(ParseBlocks, ShortRunsAreRefusedNotRead) {
    const Bytes record(record::kSize, 0);
    // The limiter's last field is the float at 81, so 85 bytes are just enough. An EQ needs 10 *
    // 14 bytes of bands plus the bypass byte, which makes 141.
    EXPECT_NO_THROW(parse_limiter(ByteView(record).first(85)));
    EXPECT_THROW(parse_limiter(ByteView(record).first(84)), std::out_of_range);
    EXPECT_NO_THROW(parse_eq(ByteView(record).first(141)));
    EXPECT_THROW(parse_eq(ByteView(record).first(140)), std::out_of_range);
    const Bytes dump(kDumpSize, 0);
    // Channels run from 0 to 3. Unlike parse_dump, which returns an error value, the block parsers
    // report a bad index or a short run by throwing.
    EXPECT_THROW(parse_channel(dump, 4), std::out_of_range);
    // One byte short of a full Dump is refused even for channel 0: the length is judged for the
    // Dump as a whole.
    EXPECT_THROW(parse_channel(ByteView(dump).first(kDumpSize - 1), 0), std::out_of_range);
}

TEST(ParseBlocks, LimiterSitsAtBytes59To85OfTheRun) {
    // The output preset image passes its bytes from 2458 on; the block is then at 2517.
    Bytes run(85, 0);
    // These offsets match those in a channel record, where the RMS attack is at rec(0, 59), so one
    // parser serves both sources.
    BytePatcher(run).u16(59, 300);
    BytePatcher(run).u8(61, 4);
    BytePatcher(run).f32(81, 55.0f);
    const Limiter limiter = parse_limiter(run);
    EXPECT_EQ(limiter.rms.attack_ms, 300);
    EXPECT_EQ(limiter.rms.release_factor, 4);
    // Byte 67 was left at zero, which means on.
    EXPECT_TRUE(limiter.rms.auto_);
    EXPECT_EQ(limiter.peak.max_v, 55.0f);
}

// The size only decides whether the fan value is appended; it does not pad or cut. The fixed part
// is 13 floats (52 bytes), 4 state bytes, 8 floats (32 bytes) and 4 state bytes, 92 in all, and
// the fan float makes 96.
Bytes heartbeat_bytes(std::size_t size) {
    Bytes out;
    ByteWriter w(out);
    for (int i = 0; i < 5; ++i) w.f32(40.0f + static_cast<float>(i));   // temperatures
    for (int i = 0; i < 4; ++i) w.f32(10.0f + static_cast<float>(i));   // voltage
    for (int i = 0; i < 4; ++i) w.f32(0.5f * static_cast<float>(i));    // current
    // Written straight into the vector between writer calls; the layout holds because the writer
    // appends to the same vector.
    out.insert(out.end(), {0x00, 0x01, 0x7F, 0xFF});                    // channel states
    for (int i = 0; i < 4; ++i) w.f32(-1.0f - static_cast<float>(i));   // input levels
    // For i = 0 this yields negative zero, which still compares equal to the 0 in the expected
    // value.
    for (int i = 0; i < 4; ++i) w.f32(-0.25f * static_cast<float>(i));  // limiters
    out.insert(out.end(), {0x00, 0x01, 0x80, 0xFF});                    // input states
    if (size == kHeartbeatWithFanSize) w.f32(1200.0f);
    return out;
}

TEST(ParseHeartbeat, DecodesBothForms) {
    // The two groups of state bytes differ in sign: FF is 255 as a channel state but -1 as an
    // input state, and 80 is -128 there.
    Heartbeat expected{
        .temperatures = {40, 41, 42, 43, 44},
        .output_voltage = {10, 11, 12, 13},
        .output_current = {0, 0.5f, 1, 1.5f},
        .channel_states = {0, 1, 127, 255},
        .input_levels = {-1, -2, -3, -4},
        .limiters = {0, -0.25f, -0.5f, -0.75f},
        .input_states = {0, 1, -128, -1},
        .fan = std::nullopt,
    };
    auto short_form = parse_heartbeat(heartbeat_bytes(92));
    ASSERT_TRUE(short_form);
    EXPECT_EQ(*short_form, expected);
    // The longer form may differ from the short one in the fan value alone, so the same expected
    // object is reused.
    expected.fan = 1200.0f;
    auto long_form = parse_heartbeat(heartbeat_bytes(96));
    ASSERT_TRUE(long_form);
    EXPECT_EQ(*long_form, expected);
}

TEST(ParseHeartbeat, RefusesOtherLengths) {
    // Covers 93 to 95 too, so a partly present fan value is refused and not dropped.
    for (std::size_t n = 0; n <= 100; ++n) {
        if (n == kHeartbeatSize || n == kHeartbeatWithFanSize) continue;
        auto parsed = parse_heartbeat(Bytes(n, 0));
        ASSERT_FALSE(parsed) << n;
        EXPECT_EQ(parsed.error(), ProtocolError{(error::UnsupportedLength{"Heartbeat", n})});
    }
    EXPECT_EQ(error_text(parse_heartbeat(Bytes(94, 0)).error()),
              "Heartbeat: length 94 is not supported");
}

// The layout is two 32-byte names at 0 and 32, six MAC bytes at 64 and four single-byte values
// from 70 to 73. The size must be at least 74 for all of them to fit.
Bytes identify_bytes(std::size_t size) {
    Bytes out(size, 0);
    BytePatcher p(out);
    p.bytes(0, text("NV-4800"));
    p.bytes(32, text("Front of house"));
    p.bytes(64, hex("00 1A 2B 3C 4D 5E"));
    p.bytes(70, hex("26 04 02 04"));
    // Non-zero filler after the decoded part would show up if a parser took bytes from there. The
    // condition also keeps size - 74 from wrapping around for smaller sizes.
    if (size > 74) std::memset(out.data() + 74, 0xEE, size - 74);
    return out;
}

TEST(ParseIdentify, DecodesTheFirst74Bytes) {
    const DeviceInfo expected{
        .machine_name = "NV-4800",
        .name = "Front of house",
        .mac = "00:1A:2B:3C:4D:5E",
        .gain_max = 0x26,
        .analog_inputs = 4,
        .digital_inputs = 2,
        .outputs = 4,
    };
    // 75 is the shortest accepted length although only 74 bytes are decoded. Longer payloads are
    // accepted with the same result, unlike a Dump, whose length must match exactly.
    for (std::size_t n : {75u, 80u, 400u}) {
        auto parsed = parse_identify_reply(identify_bytes(n));
        ASSERT_TRUE(parsed) << n;
        EXPECT_EQ(*parsed, expected) << n;
    }
    // With both names filled to the last byte, nothing but the field width can end them.
    Bytes full_names = identify_bytes(75);
    std::memset(full_names.data(), 'm', 32);
    std::memset(full_names.data() + 32, 'n', 32);
    // The usual first MAC byte is 00 and would hide a name running past its field by ending it
    // there; AB would appear in the name. It also shows that the MAC is printed in upper-case hex.
    full_names[64] = 0xAB;
    auto parsed = parse_identify_reply(full_names);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->machine_name, std::string(32, 'm'));
    EXPECT_EQ(parsed->name, std::string(32, 'n'));
    EXPECT_EQ(parsed->mac, "AB:1A:2B:3C:4D:5E");
}

TEST(ParseIdentify, RefusesEveryShorterPayload) {
    for (std::size_t n = 0; n < kIdentifyMinSize; ++n) {
        auto parsed = parse_identify_reply(Bytes(n, 0));
        ASSERT_FALSE(parsed) << n;
        EXPECT_EQ(parsed.error(), ProtocolError{(error::TooShort{n, 75})});
    }
    // The comparison is byte for byte, so the umlaut must be encoded here as it is in the text
    // that error_text returns.
    EXPECT_EQ(error_text(parse_identify_reply(Bytes(74, 0)).error()),
              "zu kurz: 74 Byte, mindestens 75 nötig");
}

TEST(ParseLevel, ReadsOneFloat) {
    // The payload holds just the float; the channel in the result comes from the first argument.
    auto parsed = parse_level(2, f32(-20.5f));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (LevelReading{.channel = 2, .db = -20.5f}));
    // Lengths on both sides of 4, plus two whole floats, show that surplus bytes are refused and
    // not ignored.
    for (std::size_t n : {0u, 3u, 5u, 8u}) {
        auto refused = parse_level(0, Bytes(n, 0));
        ASSERT_FALSE(refused) << n;
        EXPECT_EQ(refused.error(), ProtocolError{(error::UnsupportedLength{"Pegel", n})});
    }
    EXPECT_EQ(error_text(parse_level(0, Bytes(5, 0)).error()), "Pegel: length 5 is not supported");
}

// The size must be at least 2, since the first two bytes are set without a check. The name follows
// them, so a full reply is 2 + 32 = 34 bytes.
Bytes scene_bytes(std::size_t size, std::uint8_t marker, std::string_view name) {
    Bytes out(size, 0);
    out[0] = marker;
    out[1] = 0x99;  // not read
    BytePatcher(out).bytes(2, text(name));
    return out;
}

TEST(ParseScene, OnlyA34ByteReplyMarked4HoldsTheScene) {
    // An empty string and nullopt are different outcomes here: a valid reply with an empty name
    // still holds a scene, while a wrong marker or length yields none.
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<std::string> scene;
    };
    const Case cases[] = {
        {"scene", scene_bytes(34, 4, "Gala"), "Gala"},
        {"name of 32 bytes", scene_bytes(34, 4, std::string(32, 's')), std::string(32, 's')},
        {"empty name", scene_bytes(34, 4, ""), ""},
        {"marker 3", scene_bytes(34, 3, "Gala"), std::nullopt},
        {"35 bytes", scene_bytes(35, 4, "Gala"), std::nullopt},
        {"33 bytes", scene_bytes(33, 4, "Gala"), std::nullopt},
        {"nothing", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_scene_name(c.payload), c.scene) << c.name;
    }
}

TEST(DecodeReply, DispatchesByTheFunctionByte) {
    struct Case {
        const char* name;
        AmpMessage reply;
        Reply expected;
    };
    Bytes dump(kDumpSize, 0);
    // Byte 0 is the start of the device name, so this one letter is enough to tell the decoded
    // Dump from the neutral state.
    dump[0] = 'Q';
    DeviceState state = zero_state();
    state.name = "Q";
    // The identification and heartbeat cases take their expected value from the parsers tested
    // above, so they check only that decode_reply picks the right one. A memory reply without a
    // scene is not an error but an UndecodedReply that names its kind.
    const Case cases[] = {
        {"identification",
         {.code = 0x0200, .payload = identify_bytes(75)},
         *parse_identify_reply(identify_bytes(75))},
        {"heartbeat",
         {.code = 0x0006, .payload = heartbeat_bytes(96)},
         *parse_heartbeat(heartbeat_bytes(96))},
        {"level",
         {.code = 0x0209, .channel = 3, .payload = f32(-1.0f)},
         LevelReading{.channel = 3, .db = -1.0f}},
        {"Dump", {.code = 0x021B, .payload = dump}, state},
        {"scene", {.code = 0x023B, .payload = scene_bytes(34, 4, "Gala")}, SceneReply{"Gala"}},
        {"memory reply without scene",
         {.code = 0x023B, .payload = scene_bytes(34, 3, "x")},
         UndecodedReply{ReplyKind::Memory}},
        {"FIR block",
         {.code = 0x022B, .payload = Bytes(10, 0)},
         UndecodedReply{ReplyKind::FirBlock}},
        {"backup packet", {.code = 0x0044, .payload = {}}, UndecodedReply{ReplyKind::BackupPacket}},
        {"unknown", {.code = 0x0277, .payload = {}}, UndecodedReply{ReplyKind::Other}},
    };
    for (const Case& c : cases) {
        auto decoded = decode_reply(c.reply);
        // Unknown codes must succeed as well; they come back as ReplyKind::Other.
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(*decoded, c.expected) << c.name;
    }
}

TEST(DecodeReply, PassesDecoderErrorsUp) {
    // A known kind with a bad length is an error, in contrast to the undecoded replies above, and
    // the decoder's own message must arrive unchanged.
    auto refused = decode_reply({.code = 0x021B, .payload = Bytes(100, 0)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()), "Dump: length 100 is not supported");
    refused = decode_reply({.code = 0x0200, .payload = Bytes(10, 0)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()), "zu kurz: 10 Byte, mindestens 75 nötig");
}

}  // namespace
}  // namespace amp
