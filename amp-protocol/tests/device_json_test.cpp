/*
 * Compares the JSON of device records with fixed expected strings in two forms: event text written
 * straight through JsonWriter, and json values whose dump is checked. The expected strings are
 * assembled bottom up from small pieces, so a band or route is spelled out once per form. Most of
 * the tests build a state or record by hand, often from an all-zero dump, change a few fields and
 * compare both forms. The forms differ in key order and in how a 32-bit float is printed.
 */
#include "amp/device_json.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace amp {
namespace {

using nlohmann::json;

// JSON has no literal for NaN or infinity, so the tests below expect null wherever one of these
// values is stored.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Joins n copies with commas between them and none at the ends: repeat("x", 3) gives "x,x,x", and
// n = 0 gives an empty string.
std::string repeat(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

// The state that a Dump of zero bytes decodes to.
DeviceState zero_state() {
    // A refused dump yields a default-constructed state instead of dereferencing an empty result;
    // the comparisons with the golden texts then have to show the difference.
    auto parsed = parse_dump(Bytes(kDumpSize, 0));
    return parsed ? *parsed : DeviceState{};
}

// Golden texts of the zero state, event form first: declaration order, 32-bit floats.
const std::string kRoute = R"({"level_db":0.0,"enabled":false})";
// "enabled" is expected to be true although the dump holds only zeros, and so is "auto" in the
// limiter below. A zero byte therefore does not mean false for these two flags.
const std::string kBand = R"({"kind":0,"enabled":true,"boost_db":0.0,"freq_hz":0.0,"q":0.0})";
// These strings are built at start-up in the order they are defined, so each piece must stand
// above the string that uses it.
const std::string kEq = R"({"bands":[)" + repeat(kBand, 10) + R"(],"bypass":false})";
const std::string kLimiter =
    R"({"rms":{"attack_ms":0,"release_factor":0,"threshold_v":0.0,"bypass":false,"auto":true,"max_v":0.0},)"
    R"("peak":{"hold_ms":0,"decay_ms":0,"threshold_v":0.0,"bypass":false,"max_v":0.0}})";
// One channel nests 4 routes, the limiter and two equalizers of 10 bands each. A field added to
// the channel has to be entered here at its declared position and in kChannelValue at its sorted
// position.
const std::string kChannel =
    R"({"routing":[)" + repeat(kRoute, 4) +
    R"(],"source_name":"","speaker_name":"","trim_db":0.0,"source_delay_ms":0.0,)"
    R"("volume_in_db":0.0,"volume_out_db":0.0,"input_active":false,"output_active":false,)"
    R"("delay_in_ms":0.0,"delay_out_ms":0.0,"inverted":false,"noise_gate_on":false,)"
    R"("noise_gate_db":0,"amp_gain_db":0.0,"limiter":)" +
    kLimiter + R"(,"load_ohm":0.0,"eq_in":)" + kEq + R"(,"eq_out":)" + kEq +
    R"(,"fir_bypass":false})";
const std::string kState =
    R"({"name":"","standby":false,"scene":"","channels":[)" + repeat(kChannel, 4) + "]}";

// The same state as a result value: keys sorted.
const std::string kRouteValue = R"({"enabled":false,"level_db":0.0})";
// nlohmann::json keeps object keys in a sorted map, so the declaration order is lost and
// "boost_db" comes before "kind".
const std::string kBandValue = R"({"boost_db":0.0,"enabled":true,"freq_hz":0.0,"kind":0,"q":0.0})";
const std::string kEqValue = R"({"bands":[)" + repeat(kBandValue, 10) + R"(],"bypass":false})";
const std::string kLimiterValue =
    R"({"peak":{"bypass":false,"decay_ms":0,"hold_ms":0,"max_v":0.0,"threshold_v":0.0},)"
    R"("rms":{"attack_ms":0,"auto":true,"bypass":false,"max_v":0.0,"release_factor":0,"threshold_v":0.0}})";
const std::string kChannelValue =
    R"({"amp_gain_db":0.0,"delay_in_ms":0.0,"delay_out_ms":0.0,"eq_in":)" + kEqValue +
    R"(,"eq_out":)" + kEqValue +
    R"(,"fir_bypass":false,"input_active":false,"inverted":false,"limiter":)" + kLimiterValue +
    R"(,"load_ohm":0.0,"noise_gate_db":0,"noise_gate_on":false,"output_active":false,)"
    R"("routing":[)" +
    repeat(kRouteValue, 4) +
    R"(],"source_delay_ms":0.0,"source_name":"","speaker_name":"","trim_db":0.0,)"
    R"("volume_in_db":0.0,"volume_out_db":0.0})";
const std::string kStateValue =
    R"({"channels":[)" + repeat(kChannelValue, 4) + R"(],"name":"","scene":"","standby":false})";

// Whole strings are compared, so a missing, renamed, extra or reordered field fails here even if
// its value is zero.
TEST(DeviceJson, ZeroStateInBothForms) {
    const DeviceState state = zero_state();
    EXPECT_EQ(device_state_text(state), kState);
    EXPECT_EQ(device_state_to_value(state).dump(), kStateValue);
}

// The device state is written as the value of a key inside an object that is already open. It must
// leave the writer inside that outer object, or the final end_object would not produce the last
// brace.
TEST(DeviceJson, EventTextAppendsAtTheWritersPlace) {
    std::string text;
    JsonWriter w(text);
    w.begin_object();
    w.key("device_ip");
    w.string("10.0.0.5");
    w.key("data");
    write_device_state(w, zero_state());
    w.end_object();
    EXPECT_EQ(text, R"({"device_ip":"10.0.0.5","data":)" + kState + "}");
}

TEST(DeviceJson, RecordsWithValues) {
    const RoutingEntry route{.level_db = -6.0f, .enabled = true};
    // 0.1f has no exact binary form and shows how the two outputs differ: the event text prints
    // the shortest digits that identify the float, 0.1, while the value widens to double and
    // prints 0.10000000149011612. The frequency differs too, as 1.0e+06 against 1000000.0.
    const EqBand band{.kind = 127, .enabled = false, .boost_db = 0.1f, .freq_hz = 1e6f, .q = kNaN};
    // The integers sit at the top of their unsigned ranges, 65535 for 16 bits and 255 for 8 bits,
    // so a narrower or signed conversion would change the text. The infinite peak threshold must
    // become null.
    const Limiter limiter{
        .rms = {.attack_ms = 65535,
                .release_factor = 255,
                .threshold_v = 80.5f,
                .bypass = true,
                .auto_ = false,
                .max_v = 141.0f},
        .peak =
            {.hold_ms = 10, .decay_ms = 300, .threshold_v = kInf, .bypass = false, .max_v = 200.0f},
    };
    // Both outputs are computed while the table is built; the loop only compares strings and names
    // the failing record.
    struct Case {
        const char* name;
        std::string text;
        std::string expected_text;
        std::string value;
        std::string expected_value;
    };
    const Case cases[] = {
        {"route", json_text(route), R"({"level_db":-6.0,"enabled":true})",
         to_json_value(route).dump(), R"({"enabled":true,"level_db":-6.0})"},
        {"band", json_text(band),
         R"({"kind":127,"enabled":false,"boost_db":0.1,"freq_hz":1.0e+06,"q":null})",
         to_json_value(band).dump(),
         R"({"boost_db":0.10000000149011612,"enabled":false,"freq_hz":1000000.0,"kind":127,"q":null})"},
        {"limiter", json_text(limiter),
         R"({"rms":{"attack_ms":65535,"release_factor":255,"threshold_v":80.5,"bypass":true,"auto":false,"max_v":141.0},)"
         R"("peak":{"hold_ms":10,"decay_ms":300,"threshold_v":null,"bypass":false,"max_v":200.0}})",
         to_json_value(limiter).dump(),
         R"({"peak":{"bypass":false,"decay_ms":300,"hold_ms":10,"max_v":200.0,"threshold_v":null},)"
         R"("rms":{"attack_ms":65535,"auto":false,"bypass":true,"max_v":141.0,"release_factor":255,"threshold_v":80.5}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected_text) << c.name;
        EXPECT_EQ(c.value, c.expected_value) << c.name;
    }
}

// The changed entries are the second channel, the last route and the last band, so an index mix-up
// or a list cut short would show.
TEST(DeviceJson, ChannelFieldsInBothForms) {
    DeviceState state = zero_state();
    state.name = "Amp \"1\"\n";
    // The name ends in a genuine U+FFFD, which is valid UTF-8 and must pass through unchanged,
    // like the two-byte letter before it.
    state.scene = "B\xC3\xBChne \xEF\xBF\xBD";
    ChannelState& c = state.channels[1];
    c.volume_in_db = kNaN;
    c.volume_out_db = -kInf;
    c.trim_db = 0.1f;
    c.noise_gate_db = -100;
    c.routing[3].level_db = kInf;
    c.eq_out.bands[9].boost_db = kNaN;

    const std::string text = device_state_text(state);
    const json event = json::parse(text);
    const json value = device_state_to_value(state);
    // The same checks run on the parsed event text and on the value, which shows that the two
    // forms agree in content despite their different key order.
    for (const json* form : {&event, &value}) {
        const json& ch = (*form)["channels"][1];
        EXPECT_EQ((*form)["name"], "Amp \"1\"\n");
        EXPECT_EQ((*form)["scene"], "B\xC3\xBChne \xEF\xBF\xBD");
        EXPECT_TRUE(ch["volume_in_db"].is_null());
        EXPECT_TRUE(ch["volume_out_db"].is_null());
        EXPECT_EQ(ch["noise_gate_db"], -100);
        // The size is asserted first because indexing a const json array past its end is undefined
        // behaviour.
        ASSERT_EQ(ch["routing"].size(), 4u);
        EXPECT_TRUE(ch["routing"][3]["level_db"].is_null());
        EXPECT_EQ(ch["routing"][3]["enabled"], false);
        ASSERT_EQ(ch["eq_out"]["bands"].size(), 10u);
        EXPECT_TRUE(ch["eq_out"]["bands"][9]["boost_db"].is_null());
        EXPECT_EQ(ch["eq_out"]["bands"][9]["kind"], 0);
    }
    // Parsing has already undone the escapes, so the raw text is searched too: the quotes and the
    // line feed must appear as \" and \n, while non-ASCII bytes stay as they are.
    EXPECT_NE(text.find(R"("name":"Amp \"1\"\n")"), std::string::npos);
    EXPECT_NE(text.find("\"scene\":\"B\xC3\xBChne \xEF\xBF\xBD\""), std::string::npos);
    EXPECT_NE(text.find(R"("trim_db":0.1,)"), std::string::npos);
    EXPECT_NE(text.find(R"("noise_gate_db":-100,)"), std::string::npos);
    const std::string dumped = value.dump();
    EXPECT_NE(dumped.find(R"("trim_db":0.10000000149011612)"), std::string::npos);
}

// 0xFF can't occur in UTF-8, and C0 80 is an overlong form of NUL that is equally invalid. Each
// bad byte becomes its own U+FFFD, so the two-byte speaker name yields two of them.
TEST(DeviceJson, InvalidTextNeverBreaksEitherForm) {
    DeviceState state = zero_state();
    state.name = "bad\xFF";
    state.channels[0].speaker_name = "\xC0\x80";
    EXPECT_NE(device_state_text(state).find("\"name\":\"bad\xEF\xBF\xBD\""), std::string::npos);
    const json value = device_state_to_value(state);
    EXPECT_EQ(value["name"], "bad\xEF\xBF\xBD");
    EXPECT_EQ(value["channels"][0]["speaker_name"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    // By default nlohmann's dump throws on invalid UTF-8, so the bytes must already be replaced
    // when the value is built, not when it is printed.
    EXPECT_NO_THROW((void)value.dump());
}

// The 8-bit fields must be printed as numbers, not characters: channel_states reaches 255 as
// unsigned, input_states reaches -128 as signed.
TEST(DeviceJson, HeartbeatAndLevelText) {
    Heartbeat h{
        .temperatures = {41.5f, 42.0f, 43.25f, 44.0f, 38.0f},
        .output_voltage = {0.1f, 0.0f, 12.5f, kNaN},
        .output_current = {0.0f, 0.5f, 1.0f, 1.5f},
        .channel_states = {0, 1, 127, 255},
        .input_levels = {-1.0f, -2.0f, -3.0f, -4.0f},
        .limiters = {0.0f, -0.25f, -0.5f, -6.0f},
        .input_states = {0, 1, -128, -1},
        .fan = std::nullopt,
    };
    // The text stops right after the "fan" key, so the three variants below add only the fan value
    // and the closing brace.
    const std::string body =
        R"({"temperatures":[41.5,42.0,43.25,44.0,38.0],"output_voltage":[0.1,0.0,12.5,null],)"
        R"("output_current":[0.0,0.5,1.0,1.5],"channel_states":[0,1,127,255],)"
        R"("input_levels":[-1.0,-2.0,-3.0,-4.0],"limiters":[0.0,-0.25,-0.5,-6.0],)"
        R"("input_states":[0,1,-128,-1],"fan":)";
    EXPECT_EQ(heartbeat_text(h), body + "null}");
    h.fan = 1200.0f;
    EXPECT_EQ(heartbeat_text(h), body + "1200.0}");
    // A missing fan reading and a NaN reading give the same null; a reader of the text can't tell
    // them apart.
    h.fan = kNaN;
    EXPECT_EQ(heartbeat_text(h), body + "null}");

    EXPECT_EQ(level_reading_text({.channel = 255, .db = -20.5f}), R"({"channel":255,"db":-20.5})");
    EXPECT_EQ(level_reading_text({.channel = 0, .db = kInf}), R"({"channel":0,"db":null})");
}

TEST(DeviceJson, DeviceInfoAndFlagValues) {
    const DeviceInfo info{
        .machine_name = "NV-4800",
        .name = "FOH",
        .mac = "00:1A:2B:3C:4D:5E",
        .gain_max = 38,
        .analog_inputs = 4,
        .digital_inputs = 2,
        .outputs = 255,
    };
    EXPECT_EQ(device_info_to_value(info).dump(),
              R"({"analog_inputs":4,"digital_inputs":2,"gain_max":38,"mac":"00:1A:2B:3C:4D:5E",)"
              R"("machine_name":"NV-4800","name":"FOH","outputs":255})");
    // An array of flags becomes a plain JSON array in index order.
    EXPECT_EQ(to_json_value(std::array{true, false, false, true}).dump(),
              "[true,false,false,true]");
}

// Widening a float to double is exact, so the value holds the float's true content. The longer
// decimal 0.10000000149011612 is no rounding error but the shortest text of that double.
TEST(DeviceJson, FloatValuesWidenExactly) {
    EXPECT_EQ(float_to_value(0.1f).dump(), "0.10000000149011612");
    EXPECT_EQ(float_to_value(-6.0f).dump(), "-6.0");
    EXPECT_TRUE(float_to_value(kNaN).is_null());
    EXPECT_TRUE(float_to_value(-kInf).is_null());
    EXPECT_EQ(float_to_value(0.1f).get<double>(), static_cast<double>(0.1f));
}

}  // namespace
}  // namespace amp
