/*
 * Checks the functions that turn amplifier settings into AmpMessage values: the exact fields and
 * payload of an accepted value, the error text of a refused one, and the finished datagram after
 * encode_datagram. The tests are table driven: a local Case row holds a builder's result, or a
 * callable that makes it, beside its expectation, and a loop compares the two. Rows share no
 * changing state. Later tests cover the predicates is_fir_read and same_write_target and the
 * mapping from edit records to builders.
 */
#include "amp/messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "hex.hpp"

namespace amp {
namespace {

using ::test::hex;
using ::test::to_hex;

// NaN makes ordered comparisons false, so a range check written as v < low || v > high would let
// it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compared exactly with error_text, so wording and umlauts are part of what is tested. One text
// serves several settings: kVolumeText also covers trim and the gate threshold.
const char* const kVolumeText = "Volume außerhalb des erlaubten Bereichs";
const char* const kDelayText = "Delay außerhalb des erlaubten Bereichs";
const char* const kEqText = "EQ-Wert außerhalb des erlaubten Bereichs";
const char* const kLimiterText = "Limiter-Wert außerhalb des erlaubten Bereichs";
const char* const kNameText = "Name too long or with characters outside ASCII";

// Turns either outcome into one line for failure messages. The code comes out in decimal, so
// 0x0108 reads as 264. Channel, sub-index, word and selector are left out, so two different
// messages can read alike.
std::string describe(const Result<AmpMessage>& result) {
    if (!result) return "error: " + error_text(result.error());
    return "code " + std::to_string(result->code) + " payload " + to_hex(result->payload);
}

// Gives the bytes expected on the wire, low byte first: 40.0f is 0x42200000 and becomes "00 00 20
// 42".
std::string f32_hex(float value) {
    Bytes out;
    ByteWriter(out).f32(value);
    return to_hex(out);
}

// Every builder's whole message: code, channel, sub-index, word 0, selector, payload.
TEST(Messages, BuildersLayOutTheirMessages) {
    struct Case {
        const char* name;
        Result<AmpMessage> got;
        std::uint16_t code;
        std::uint8_t channel;
        std::uint8_t sub_index;
        std::uint8_t selector;
        const char* payload;
    };
    using L = LimiterEdit;
    // Numbers go out low byte first: 2000 is 0x07D0 and is sent as D0 07. A negative gate
    // threshold is one two's complement byte, so -20 becomes 256 - 20 = 236 = EC. Names fill fixed
    // fields, 32 bytes for the device and 16 for a speaker, with zeros after the text. Where a
    // setting exists on both sides, selector 0 is the input and 1 the output.
    const Case cases[] = {
        {"amp gain", amp_gain_message(2, 40.0f), 0x0108, 2, 0, 0, "00 00 20 42"},
        {"channel volume", volume_message(1, 0, -12.0f), 0x0109, 1, 0, 0, "00 00 40 C1"},
        {"output gain", volume_message(3, 1, -12.0f), 0x0109, 3, 0, 1, "00 00 40 C1"},
        {"route", route_message(2, 1, -6.0f, true), 0x010C, 2, 1, 0, "00 00 C0 C0 01"},
        {"route disabled", route_message(0, 3, -6.0f, false), 0x010C, 0, 3, 0, "00 00 C0 C0 00"},
        {"input delay", input_delay_message(1, 100.0f), 0x010E, 1, 0, 0, "00 00 C8 42"},
        {"output delay", output_delay_message(2, 16.0f), 0x010E, 2, 0, 1, "00 00 80 41"},
        {"phase inverted", phase_message(3, true), 0x0112, 3, 0, 1, "01"},
        {"phase normal", phase_message(3, false), 0x0112, 3, 0, 1, "00"},
        {"eq kind", eq_kind_message(1, 0, 9, 10, true), 0x011E, 1, 9, 0, "0A"},
        {"eq boost", eq_boost_message(2, 1, 3, 0.5f), 0x011F, 2, 3, 1, "00 00 00 3F"},
        {"eq freq", eq_freq_message(0, 1, 0, 1000.0f), 0x0120, 0, 0, 1, "00 00 7A 44"},
        {"eq q", eq_q_message(3, 0, 8, 4.0f), 0x0122, 3, 8, 0, "00 00 80 40"},
        {"eq bypass on", eq_bypass_message(1, 1, true), 0x0124, 1, 0, 1, "01"},
        {"eq bypass off", eq_bypass_message(1, 0, false), 0x0124, 1, 0, 0, "00"},
        {"fir bypass", fir_bypass_message(2, true), 0x012C, 2, 0, 1, "01"},
        {"trim", trim_message(0, -3.0f, 12.0f), 0x013E, 0, 0, 0, "00 00 40 C0 00 00 40 41"},
        {"gate threshold", gate_threshold_message(1, -20), 0x0157, 1, 0, 1, "EC"},
        {"device name", device_name_message("Amp"), 0x013C, 0, 0, 0,
         "41 6D 70 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00"},
        {"speaker name", speaker_name_message(3, "Top L"), 0x014D, 3, 0, 1,
         "54 6F 70 20 4C 00 00 00 00 00 00 00 00 00 00 00"},
        {"rms threshold", limiter_message(1, {L::RmsThreshold{128.8f}}), 0x0127, 1, 0, 1,
         "CD CC 00 43"},
        {"rms attack", limiter_message(1, {L::RmsAttack{2000}}), 0x0125, 1, 0, 1, "D0 07"},
        {"rms release", limiter_message(2, {L::RmsRelease{32}}), 0x0126, 2, 0, 1, "20"},
        {"rms bypass", limiter_message(2, {L::RmsBypass{true}}), 0x012E, 2, 0, 1, "01"},
        {"peak threshold", limiter_message(0, {L::PeakThreshold{1.4f}}), 0x012A, 0, 0, 1,
         "33 33 B3 3F"},
        {"peak hold", limiter_message(0, {L::PeakHold{1}}), 0x0128, 0, 0, 1, "01 00"},
        {"peak decay", limiter_message(3, {L::PeakDecay{1000}}), 0x0129, 3, 0, 1, "E8 03"},
        {"peak bypass", limiter_message(3, {L::PeakBypass{false}}), 0x012F, 3, 0, 1, "00"},
        {"load", limiter_message(3, {L::Load{8.0f}}), 0x0148, 3, 0, 1, "00 00 00 41"},
    };
    for (const Case& c : cases) {
        // ASSERT ends the whole test on a refused build, because *c.got below may not be read when
        // the result holds an error.
        ASSERT_TRUE(c.got) << c.name << ": " << describe(c.got);
        const AmpMessage want{.code = c.code,
                              .channel = c.channel,
                              .sub_index = c.sub_index,
                              .word = 0,
                              .selector = c.selector,
                              .payload = hex(c.payload)};
        EXPECT_EQ(*c.got, want) << c.name << ": " << describe(c.got);
    }
}

// Flags the device keeps inverted: true goes out as 0.
TEST(Messages, InvertedFlags) {
    struct Case {
        const char* name;
        Result<AmpMessage> got;
        std::uint16_t code;
        std::uint8_t selector;
        std::uint8_t byte;
    };
    // Phase and bypass send true as 01; the flags here do the opposite. Swapping the sense would
    // unmute a channel when the caller asked for silence.
    const Case cases[] = {
        {"input muted", mute_message(1, 0, true), 0x010A, 0, 0x00},
        {"input unmuted", mute_message(1, 0, false), 0x010A, 0, 0x01},
        {"output muted", mute_message(2, 1, true), 0x010A, 1, 0x00},
        {"output unmuted", mute_message(2, 1, false), 0x010A, 1, 0x01},
        {"gate on", gate_on_message(2, true), 0x0145, 1, 0x00},
        {"gate off", gate_on_message(2, false), 0x0145, 1, 0x01},
        {"rms auto", limiter_message(2, {LimiterEdit::RmsAuto{true}}), 0x0130, 1, 0x00},
        {"rms manual", limiter_message(2, {LimiterEdit::RmsAuto{false}}), 0x0130, 1, 0x01},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.got) << c.name;
        EXPECT_EQ(c.got->code, c.code) << c.name;
        EXPECT_EQ(c.got->selector, c.selector) << c.name;
        // Braces give a payload of one byte with this value; parentheses would give c.byte zero
        // bytes instead.
        EXPECT_EQ(c.got->payload, Bytes{c.byte}) << c.name;
    }
}

// After ten header bytes come 55, the code low byte first, channel, sub-index, four zero bytes,
// selector and payload, then 00, a length and a sum. For "gate on" the body is 10 + 1 + 3 = 14
// bytes, hence 0E in both header and trailer, and 55 + 45 + 01 + 03 + 01 + 0E in hex gives AD, the
// last byte.
TEST(Messages, WholeDatagrams) {
    struct Case {
        const char* name;
        Result<AmpMessage> got;
        const char* datagram;
    };
    // The sum wraps at 256: the route row adds up to 1F8 and ends in F8. The slot argument counts
    // from zero, so 39 is slot 40 and travels as 27 in the second payload byte.
    const Case cases[] = {
        {"route", route_message(2, 1, -6.0f, true),
         "03 D9 00 00 01 12 00 01 00 00 55 0C 01 02 01 00 00 00 00 00 00 00 C0 C0 01 00 12 F8"},
        {"gate on", gate_on_message(3, true),
         "03 D9 00 00 01 0E 00 01 00 00 55 45 01 03 00 00 00 00 00 01 00 00 0E AD"},
        {"rms attack", limiter_message(1, {LimiterEdit::RmsAttack{70}}),
         "03 D9 00 00 01 0F 00 01 00 00 55 25 01 01 00 00 00 00 00 01 46 00 00 0F D2"},
        {"eq kind 5 disabled", eq_kind_message(1, 1, 4, 5, false),
         "03 D9 00 00 01 0E 00 01 00 00 55 1E 01 01 04 00 00 00 00 01 FA 00 0E 82"},
        {"trim", trim_message(0, -3.0f, 12.0f),
         "03 D9 00 00 01 15 00 01 00 00 55 3E 01 00 00 00 00 00 00 00 00 00 40 C0 00 00 40 41 00 "
         "15 2A"},
        {"save slot 40", save_slot_message(39, "Stage"),
         "03 D9 00 00 01 2F 00 01 00 00 55 3B 00 00 00 00 00 00 00 00 01 27 53 74 61 67 65 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2F "
         "DB"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.got) << c.name << ": " << describe(c.got);
        auto datagram = encode_datagram(*c.got);
        ASSERT_TRUE(datagram) << c.name;
        EXPECT_EQ(to_hex(*datagram), c.datagram) << c.name;
    }
}

// Each float range: both bounds and the floats just inside are accepted (and sent as given);
// the floats just outside, NaN and the infinities are refused with the builder's error.
TEST(Messages, FloatBoundsAreInclusiveOnTheFloatValue) {
    using Build = std::function<Result<AmpMessage>(float)>;
    struct Case {
        const char* name;
        Build build;
        float low;
        float high;
        const char* error;
    };
    // Adapts a function that makes one limiter edit into a function from float to message. make is
    // captured by value because the returned lambda outlives this call; a reference would dangle
    // when the loop uses it.
    auto limiter = [](auto make) {
        return [make](float v) { return limiter_message(1, LimiterEdit{make(v)}); };
    };
    // Volume allows -24 to 6 on selector 0 but -18 to 0 on selector 1, and selector 7 gets the
    // output's range too. The trim row varies the first value and holds the second at an accepted
    // 0.
    const Case cases[] = {
        {"amp gain", [](float v) { return amp_gain_message(0, v); }, 30.0f, 48.0f, kVolumeText},
        {"channel volume", [](float v) { return volume_message(0, 0, v); }, -24.0f, 6.0f,
         kVolumeText},
        {"output gain", [](float v) { return volume_message(0, 1, v); }, -18.0f, 0.0f, kVolumeText},
        {"other selector", [](float v) { return volume_message(0, 7, v); }, -18.0f, 0.0f,
         kVolumeText},
        {"route", [](float v) { return route_message(0, 0, v, true); }, -80.0f, 6.0f, kVolumeText},
        {"trim", [](float v) { return trim_message(0, v, 0.0f); }, -80.0f, 6.0f, kVolumeText},
        {"input delay", [](float v) { return input_delay_message(0, v); }, 0.0f, 100.0f,
         kDelayText},
        {"output delay", [](float v) { return output_delay_message(0, v); }, 0.0f, 20.0f,
         kDelayText},
        {"eq boost", [](float v) { return eq_boost_message(0, 0, 9, v); }, -24.0f, 24.0f, kEqText},
        {"eq freq", [](float v) { return eq_freq_message(0, 1, 0, v); }, 20.0f, 20000.0f, kEqText},
        {"eq q", [](float v) { return eq_q_message(0, 0, 5, v); }, 0.01f, 20.0f, kEqText},
        {"rms threshold", limiter([](float v) { return LimiterEdit::RmsThreshold{v}; }), 1.0f,
         128.8f, kLimiterText},
        {"peak threshold", limiter([](float v) { return LimiterEdit::PeakThreshold{v}; }), 1.4f,
         182.0f, kLimiterText},
        {"load", limiter([](float v) { return LimiterEdit::Load{v}; }), 1.0f, 100.0f, kLimiterText},
    };
    for (const Case& c : cases) {
        // nextafter moves by one representable float, so the comparison itself is pinned down. At
        // a bound of 0 the step is the smallest subnormal: the input delay accepts that tiny
        // positive value and refuses its negative.
        const float accepted[] = {c.low, c.high, std::nextafter(c.low, kInf),
                                  std::nextafter(c.high, -kInf)};
        for (float v : accepted) {
            auto got = c.build(v);
            ASSERT_TRUE(got) << c.name << " " << v << ": " << describe(got);
            // The value under test is in the first four bytes; route adds an enable byte after it
            // and trim a second float. Comparing bytes shows that the value is neither clamped nor
            // rounded.
            EXPECT_EQ(to_hex(ByteView(got->payload).first(4)), f32_hex(v)) << c.name << " " << v;
        }
        const float refused[] = {
            std::nextafter(c.low, -kInf), std::nextafter(c.high, kInf), kNaN, -kNaN, kInf, -kInf};
        for (float v : refused) {
            auto got = c.build(v);
            ASSERT_FALSE(got) << c.name << " " << v;
            // NaN and infinity must give the same text as a value just outside the range.
            EXPECT_EQ(error_text(got.error()), c.error) << c.name << " " << v;
        }
    }
}

// The bounds must be compared as floats. 128.8f is 0x4300CCCD, about 128.800003 and so above the
// double 128.8; a check against the double would refuse the upper bound. 1.4f and 0.01f lie
// slightly below their doubles and would fail as lower bounds.
TEST(Messages, DecimalBoundsAreTheNearestFloats) {
    // The double 128.8 rounds to the accepted float bound; the next float up is refused.
    EXPECT_TRUE(limiter_message(0, {LimiterEdit::RmsThreshold{static_cast<float>(128.8)}}));
    EXPECT_FALSE(limiter_message(0, {LimiterEdit::PeakThreshold{1.3f}}));
    EXPECT_TRUE(limiter_message(0, {LimiterEdit::PeakThreshold{static_cast<float>(1.4)}}));
    EXPECT_TRUE(eq_q_message(0, 0, 0, static_cast<float>(0.01)));
    EXPECT_FALSE(limiter_message(0, {LimiterEdit::Load{0.5f}}));
}

TEST(Messages, OtherValueChecks) {
    using L = LimiterEdit;
    struct Case {
        const char* name;
        Result<AmpMessage> got;
        const char* error;  // nullptr: accepted
    };
    // Integer ranges shown here: gate threshold -100 to 0, EQ kind 0 to 10, band 0 to 9. Limiter
    // times have a lower limit above zero, for example 2 for RMS release and 20 for peak decay.
    // The source delay of trim may be negative or huge but must be finite, and its refusal carries
    // the volume text. A negative attack has to be refused before encoding, since -5 in 16 bits
    // would read as 65531 when unsigned.
    const Case cases[] = {
        {"volume 6.5", volume_message(0, 0, 6.5f), kVolumeText},
        {"output gain 0.5", volume_message(0, 1, 0.5f), kVolumeText},
        {"output gain -24", volume_message(0, 1, -24.0f), kVolumeText},
        {"trim negative source delay", trim_message(0, 0.0f, -5000.0f), nullptr},
        {"trim huge source delay", trim_message(0, 0.0f, 3.0e38f), nullptr},
        {"trim infinite source delay", trim_message(0, 0.0f, kInf), kVolumeText},
        {"trim NaN source delay", trim_message(0, 0.0f, kNaN), kVolumeText},
        {"gate threshold 0", gate_threshold_message(0, 0), nullptr},
        {"gate threshold -100", gate_threshold_message(0, -100), nullptr},
        {"gate threshold 1", gate_threshold_message(0, 1), kVolumeText},
        {"gate threshold 100", gate_threshold_message(0, 100), kVolumeText},
        {"gate threshold -101", gate_threshold_message(0, -101), kVolumeText},
        {"gate threshold -128", gate_threshold_message(0, -128), kVolumeText},
        {"eq kind 10", eq_kind_message(0, 0, 0, 10, true), nullptr},
        {"eq kind 11", eq_kind_message(0, 0, 0, 11, true), kEqText},
        {"eq kind band 9", eq_kind_message(0, 0, 9, 0, true), nullptr},
        {"eq kind band 10", eq_kind_message(0, 0, 10, 0, true), kEqText},
        {"eq boost band 10", eq_boost_message(0, 0, 10, 0.0f), kEqText},
        {"eq freq band 10", eq_freq_message(0, 0, 10, 1000.0f), kEqText},
        {"eq q band 255", eq_q_message(0, 0, 255, 1.0f), kEqText},
        {"eq boost 24.5", eq_boost_message(0, 0, 0, 24.5f), kEqText},
        {"rms attack 0", limiter_message(0, {L::RmsAttack{0}}), kLimiterText},
        {"rms attack 1", limiter_message(0, {L::RmsAttack{1}}), nullptr},
        {"rms attack 2001", limiter_message(0, {L::RmsAttack{2001}}), kLimiterText},
        {"rms attack -5", limiter_message(0, {L::RmsAttack{-5}}), kLimiterText},
        {"rms attack -32768", limiter_message(0, {L::RmsAttack{-32768}}), kLimiterText},
        {"rms release 1", limiter_message(0, {L::RmsRelease{1}}), kLimiterText},
        {"rms release 2", limiter_message(0, {L::RmsRelease{2}}), nullptr},
        {"rms release 33", limiter_message(0, {L::RmsRelease{33}}), kLimiterText},
        {"peak hold 0", limiter_message(0, {L::PeakHold{0}}), kLimiterText},
        {"peak hold 2000", limiter_message(0, {L::PeakHold{2000}}), nullptr},
        {"peak hold 2001", limiter_message(0, {L::PeakHold{2001}}), kLimiterText},
        {"peak hold -1", limiter_message(0, {L::PeakHold{-1}}), kLimiterText},
        {"peak decay 19", limiter_message(0, {L::PeakDecay{19}}), kLimiterText},
        {"peak decay 20", limiter_message(0, {L::PeakDecay{20}}), nullptr},
        {"peak decay 1001", limiter_message(0, {L::PeakDecay{1001}}), kLimiterText},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr) {
            EXPECT_TRUE(c.got) << c.name << ": " << describe(c.got);
        } else {
            // Without this stop, error() would be read from a result that holds a message.
            ASSERT_FALSE(c.got) << c.name << ": " << describe(c.got);
            EXPECT_EQ(error_text(c.got.error()), c.error) << c.name;
        }
    }
}

// Kind and on/off state share one byte: enabled sends the kind, disabled its bitwise complement,
// so kind 5 is 0x05 or 0xFA. As kinds end at 10, complements run from 0xF5 to 0xFF and cannot be
// mistaken for an enabled kind.
TEST(Messages, DisabledEqBandCarriesTheComplementOfItsKind) {
    struct Case {
        std::uint8_t kind;
        bool enabled;
        std::uint8_t byte;
    };
    const Case cases[] = {
        {0, true, 0x00},  {0, false, 0xFF}, {5, true, 0x05},
        {5, false, 0xFA}, {10, true, 0x0A}, {10, false, 0xF5},
    };
    for (const Case& c : cases) {
        auto got = eq_kind_message(0, 1, 2, c.kind, c.enabled);
        // int{} makes the stream print the kind as a number; a std::uint8_t would come out as a
        // character.
        ASSERT_TRUE(got) << int{c.kind} << " " << c.enabled;
        EXPECT_EQ(got->payload, Bytes{c.byte}) << int{c.kind} << " " << c.enabled;
    }
}

TEST(Messages, Names) {
    const std::string max32(32, 'x');
    const std::string max16(16, 'y');
    struct Case {
        const char* name;
        Result<AmpMessage> got;
        std::string field;  // the expected payload; empty when refused
    };
    // Accepted characters reach from space, 0x20, to tilde, 0x7E; the neighbours 0x1F and 0x7F are
    // refused. An empty name is refused for the device but accepted for a speaker, where the
    // expected field is sixteen zeros and so not an empty string. The zero byte row gives the
    // length 3 explicitly, because a view made from the bare literal would stop after "a".
    const Case cases[] = {
        {"device empty", device_name_message(""), ""},
        {"device 33 bytes", device_name_message(std::string(33, 'x')), ""},
        {"device umlaut", device_name_message("K\xC3\xA4lte"), ""},
        {"device tab", device_name_message("a\tb"), ""},
        {"device DEL", device_name_message("a\x7F"), ""},
        {"device control byte", device_name_message("a\x1F"), ""},
        {"device high byte", device_name_message("a\x80"), ""},
        {"device tilde", device_name_message("~"), "~" + std::string(31, '\0')},
        {"device space", device_name_message(" "), " " + std::string(31, '\0')},
        {"device 32 bytes", device_name_message(max32), max32},
        {"speaker empty", speaker_name_message(0, ""), std::string(16, '\0')},
        {"speaker 16 bytes", speaker_name_message(0, max16), max16},
        {"speaker 17 bytes", speaker_name_message(0, max16 + "y"), ""},
        {"speaker umlaut", speaker_name_message(0, "\xC3\xA4"), ""},
        {"speaker zero byte", speaker_name_message(0, std::string_view("a\0b", 3)), ""},
    };
    for (const Case& c : cases) {
        if (c.field.empty()) {
            ASSERT_FALSE(c.got) << c.name << ": " << describe(c.got);
            EXPECT_EQ(error_text(c.got.error()), kNameText) << c.name;
        } else {
            ASSERT_TRUE(c.got) << c.name << ": " << describe(c.got);
            EXPECT_EQ(c.got->payload, Bytes(c.field.begin(), c.field.end())) << c.name;
        }
    }
}

// The three messages share one payload shape of 34 bytes: operation, zero-based slot, 32-byte
// name. Recall uses operation 2 and store 1, while the name request leaves the whole payload zero.
TEST(Messages, MemorySlots) {
    auto recall = recall_slot_message(39);
    ASSERT_TRUE(recall);
    Bytes recall_payload(34, 0);
    recall_payload[0] = 2;
    recall_payload[1] = 39;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Fields not named take their defaults, so the comparison covers them too.
    EXPECT_EQ(*recall, (AmpMessage{.code = 0x013B, .payload = recall_payload}));

    Bytes directory(34, 0);
    EXPECT_EQ(slot_names_request(), (AmpMessage{.code = 0x023B, .payload = directory}));

    auto save = save_slot_message(0, std::string(32, 'n'));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->code, 0x003B);
    ASSERT_EQ(save->payload.size(), 34u);
    EXPECT_EQ(save->payload[0], 1);
    EXPECT_EQ(save->payload[1], 0);
    // The last byte still belongs to the name: 2 + 32 = 34, with no terminator after a full name.
    EXPECT_EQ(save->payload[33], 'n');

    struct Case {
        const char* name;
        Result<AmpMessage> got;
        const char* error;
    };
    // Arguments count slots from 0 and the texts from 1, so 40 is reported as 41. Argument 255
    // must read 256, which shows that the addition does not wrap at eight bits.
    const Case cases[] = {
        // The slot is checked before the name.
        {"save slot 41, empty name", save_slot_message(40, ""), "Memory slot 41 does not exist"},
        {"save slot 256", save_slot_message(255, "A"), "Memory slot 256 does not exist"},
        {"save empty name", save_slot_message(39, ""), kNameText},
        {"save 33-byte name", save_slot_message(0, std::string(33, 'n')), kNameText},
        {"save umlaut", save_slot_message(0, "\xC3\xA4"), kNameText},
        {"recall slot 41", recall_slot_message(40), "Memory slot 41 does not exist"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.got) << c.name << ": " << describe(c.got);
        EXPECT_EQ(error_text(c.got.error()), c.error) << c.name;
    }
}

// The requests without a value, as the amplifier receives them.
TEST(Messages, RequestsWithoutAValue) {
    struct Case {
        const char* name;
        AmpMessage got;
        const char* datagram;
    };
    // The rows can share this header because their bodies are equally long: without payload 10 + 3
    // = 13 bytes, the 0D here and again before the final sum byte.
    const char* const header = "03 D9 00 00 01 0D 00 01 00 00 ";
    // The second code byte separates requests that share the first: 2B 02 reads a FIR and 2B 06
    // resets it. The letters in the FIR names count channels from A, so C is channel 2.
    const Case cases[] = {
        {"search", search_request(), "55 00 02 00 00 00 00 00 00 00 00 0D 64"},
        {"state", state_request(), "55 1B 02 00 00 00 00 00 00 00 00 0D 7F"},
        {"after first state", after_first_state_request(),
         "55 1B 03 00 00 00 00 00 00 00 00 0D 80"},
        {"poll", poll_request(), "55 06 02 00 00 00 00 00 00 00 00 0D 6A"},
        {"backup", backup_request(), "55 44 02 00 00 00 00 00 00 00 00 0D A8"},
        {"FIR read C", fir_read_message(2), "55 2B 02 02 00 00 00 00 00 01 00 0D 92"},
        {"FIR reset D", fir_reset_message(3), "55 2B 06 03 00 00 00 00 00 01 00 0D 97"},
    };
    for (const Case& c : cases) {
        auto datagram = encode_datagram(c.got);
        ASSERT_TRUE(datagram) << c.name;
        EXPECT_EQ(to_hex(*datagram), std::string(header) + c.datagram) << c.name;
    }
}

TEST(Messages, FirReadIsKnownByEveryField) {
    // Starts from a valid read and lets the row change one field, so a false verdict can be traced
    // to that field alone.
    auto with = [](std::function<void(AmpMessage&)> change) {
        AmpMessage m = fir_read_message(1);
        change(m);
        return m;
    };
    struct Case {
        const char* name;
        AmpMessage message;
        bool is_read;
    };
    // A read has code 0x022B, sub-index 0, word 0, selector 1 and an empty payload. The channel
    // plays no part: 255 is still recognised. A single zero byte of payload already makes the
    // answer false.
    const Case cases[] = {
        {"built", fir_read_message(2), true},
        {"channel 255", fir_read_message(255), true},
        {"as a command sends it",
         {.code = 0x022B, .channel = 3, .selector = 1, .payload = {}},
         true},
        {"reset", fir_reset_message(1), false},
        {"payload", with([](AmpMessage& m) { m.payload = {0}; }), false},
        {"sub-index", with([](AmpMessage& m) { m.sub_index = 1; }), false},
        {"word", with([](AmpMessage& m) { m.word = 1; }), false},
        {"input side", with([](AmpMessage& m) { m.selector = 0; }), false},
        {"upload code", with([](AmpMessage& m) { m.code = 0x012B; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_fir_read(c.message), c.is_read) << c.name;
}

// A store names its slot in the payload; every other write is its setting alone.
TEST(Messages, SameWriteTarget) {
    // Dereferences without a check, so rows must pass a slot below 40 and a name the builder
    // accepts.
    auto store = [](std::uint8_t slot, std::string_view name) {
        return *save_slot_message(slot, name);
    };
    struct Case {
        const char* name;
        AmpMessage a;
        AmpMessage b;
        bool same;
    };
    // For code 0x003B the target includes operation and slot from the payload, so a new name for
    // slot 3 hits the same target while slot 5 does not. A payload too short to hold a slot
    // matches another empty one but not a full store. For recall the payload is not consulted, so
    // slots 3 and 5 count as the same.
    const Case cases[] = {
        {"volume, other level", *volume_message(1, 0, -3.0f), *volume_message(1, 0, -9.0f), true},
        {"volume, other channel", *volume_message(1, 0, -3.0f), *volume_message(2, 0, -3.0f),
         false},
        {"eq, other band", *eq_q_message(0, 1, 2, 1.0f), *eq_q_message(0, 1, 3, 1.0f), false},
        {"store, same slot", store(3, "Old"), store(3, "New"), true},
        {"store, other slot", store(3, "Old"), store(5, "Old"), false},
        {"store and recall", store(3, "Old"), *recall_slot_message(3), false},
        {"recall, other slot", *recall_slot_message(3), *recall_slot_message(5), true},
        {"stores without payload",
         {.code = 0x003B, .payload = {}},
         {.code = 0x003B, .payload = {}},
         true},
        {"store, one payload byte", {.code = 0x003B, .payload = {1}}, store(0, "A"), false},
        {"store, other operation", {.code = 0x003B, .payload = {2, 3}}, store(3, "A"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_write_target(c.a, c.b), c.same) << c.name;
        // The relation must be symmetric; rows with payloads of unequal length would expose a
        // check that looks at one side's length alone.
        EXPECT_EQ(same_write_target(c.b, c.a), c.same) << c.name << ", reversed";
    }
}

// Each edit variant builds exactly what its own builder builds, refusals included.
TEST(Messages, EditRecordsMapToTheirBuilders) {
    struct Case {
        const char* name;
        Result<AmpMessage> mapped;
        Result<AmpMessage> direct;
    };
    using E = EqChange;
    using G = GateEdit;
    // The refused rows show that the mapping hands the builder's error back unchanged. Band 200 is
    // outside 0 to 9 yet accepted for bypass, because that message carries no band: its sub-index
    // stays 0.
    const Case cases[] = {
        {"kind", eq_change_message(2, 1, 4, {E::Kind{3, false}}),
         eq_kind_message(2, 1, 4, 3, false)},
        {"kind refused", eq_change_message(2, 1, 4, {E::Kind{11, true}}),
         eq_kind_message(2, 1, 4, 11, true)},
        {"boost", eq_change_message(1, 0, 7, {E::Boost{-3.0f}}), eq_boost_message(1, 0, 7, -3.0f)},
        {"freq", eq_change_message(0, 1, 9, {E::Freq{1000.0f}}), eq_freq_message(0, 1, 9, 1000.0f)},
        {"freq refused", eq_change_message(0, 1, 9, {E::Freq{kNaN}}),
         eq_freq_message(0, 1, 9, kNaN)},
        {"q", eq_change_message(3, 0, 1, {E::Q{0.7f}}), eq_q_message(3, 0, 1, 0.7f)},
        {"bypass ignores the band", eq_change_message(3, 1, 200, {E::Bypass{true}}),
         eq_bypass_message(3, 1, true)},
        {"gate on", gate_edit_message(2, {G::On{true}}), gate_on_message(2, true)},
        {"gate off", gate_edit_message(2, {G::On{false}}), gate_on_message(2, false)},
        {"gate threshold", gate_edit_message(1, {G::Threshold{-40}}),
         gate_threshold_message(1, -40)},
        {"gate threshold refused", gate_edit_message(1, {G::Threshold{-101}}),
         gate_threshold_message(1, -101)},
    };
    for (const Case& c : cases) {
        // The text gives a readable failure; the full comparison after it also catches fields the
        // text omits, such as channel and selector.
        EXPECT_EQ(describe(c.mapped), describe(c.direct)) << c.name;
        EXPECT_EQ(c.mapped, c.direct) << c.name;
    }
    // Fixes the order of the tags as well as their spelling, so inserting or moving one fails
    // here.
    EXPECT_EQ(kEqChangeTags,
              (std::array<std::string_view, 5>{"kind", "boost", "freq", "q", "bypass"}));
    EXPECT_EQ(kGateEditTags, (std::array<std::string_view, 2>{"on", "threshold"}));
    // The bypass message is the same whatever band the command names.
    EXPECT_EQ(eq_change_message(0, 0, 0, {E::Bypass{false}}),
              eq_change_message(0, 0, 9, {E::Bypass{false}}));
}

}  // namespace
}  // namespace amp
