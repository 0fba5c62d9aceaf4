/*
 * Pins down, character by character, the JSON text that session events and session records turn
 * into. Event texts keep a key order of their own, while the records are built as nlohmann::json
 * trees, whose keys come out sorted. The last test ties text and tree together: the session rows
 * written as text must equal the dump of the same rows built as a tree. Values that JSON cannot
 * hold are covered as well, with NaN and infinities becoming null and broken UTF-8 becoming
 * U+FFFD.
 */
#include "session/events.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "amp/text.hpp"

namespace qor {
namespace {

// Whole strings are compared, so a changed key order fails just as a wrong value does; sorted keys
// would put device_ip first. A status without a message still carries the key, with null as its
// value.
TEST(SessionEvents, WritesTheStatusKeysInOrderWithNullForNoMessage) {
    struct Case {
        AmpStatus status;
        std::string text;
    };
    const Case cases[] = {
        {{kStatusError, "Verbindung unterbrochen", "10.0.0.5"},
         R"({"state":"error","message":"Verbindung unterbrochen","device_ip":"10.0.0.5"})"},
        {{kStatusConnected, std::nullopt, "10.0.0.5"},
         R"({"state":"connected","message":null,"device_ip":"10.0.0.5"})"},
        {{kStatusDisconnected, std::nullopt, "192.168.1.20"},
         R"({"state":"disconnected","message":null,"device_ip":"192.168.1.20"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_amp_status(c.status), c.text);
}

TEST(SessionEvents, WrapsEachDataTypeInTheEnvelope) {
    const std::string ip = "10.0.0.5";
    FirInfo fir{.channel = 2, .name = "Sub", .taps = amp::Taps(512, 0.0f)};
    fir.taps[0] = 0.5f;
    // JSON has no form for NaN or an infinity, so these two taps must come out as null and still
    // hold their places in the array.
    fir.taps[1] = std::numeric_limits<float>::quiet_NaN();
    fir.taps[2] = -std::numeric_limits<float>::infinity();
    std::string taps = "0.5,null,null";
    // Three taps are spelled out above and this loop adds the other 509, which makes the 512 the
    // filter holds. A zero tap is written as 0.0, not as 0.
    for (int i = 3; i < 512; ++i) taps += ",0.0";
    const std::string scene = "Bühne \"1\"";
    const amp::SlotDirectory slots{{"Null", "Hall"}};
    const amp::LevelReading level{.channel = 1, .db = -3.5f};

    EXPECT_EQ(
        write_amp_event(AmpEvent<FirInfo>{ip, fir}),
        R"({"device_ip":"10.0.0.5","data":{"channel":2,"name":"Sub","taps":[)" + taps + "]}}");
    EXPECT_EQ(write_amp_event(AmpEvent<std::string>{ip, scene}),
              R"({"device_ip":"10.0.0.5","data":"Bühne \"1\""})");
    EXPECT_EQ(write_amp_event(AmpEvent<amp::SlotDirectory>{ip, slots}),
              R"({"device_ip":"10.0.0.5","data":["Null","Hall"]})");
    EXPECT_EQ(write_amp_event(AmpEvent<amp::LevelReading>{ip, level}),
              R"({"device_ip":"10.0.0.5","data":{"channel":1,"db":-3.5}})");
    EXPECT_EQ(write_amp_event(AmpEvent<BackupProgress>{ip, BackupProgress{271, 272}}),
              R"({"device_ip":"10.0.0.5","data":{"step":271,"total":272}})");
    EXPECT_EQ(write_amp_event(AmpEvent<RestoreProgress>{ip, RestoreProgress{272, 272}}),
              R"({"device_ip":"10.0.0.5","data":{"step":272,"total":272}})");

    // A default state is too long to spell out, so rfind with start position 0 serves as a prefix
    // test: it returns 0 when the text begins with the pattern and npos otherwise.
    const std::string state = write_amp_event(AmpEvent<amp::DeviceState>{ip, amp::DeviceState{}});
    EXPECT_EQ(
        state.rfind(R"({"device_ip":"10.0.0.5","data":{"name":"","standby":false,"scene":"",)", 0),
        0u);
    const std::string heartbeat = write_amp_event(AmpEvent<amp::Heartbeat>{ip, amp::Heartbeat{}});
    EXPECT_EQ(heartbeat.rfind(R"({"device_ip":"10.0.0.5","data":{"temperatures":[0.0,)", 0), 0u);
    // The closing braces belong to the match, so fan is the last key of the data and is null when
    // there is no reading.
    EXPECT_TRUE(heartbeat.ends_with(R"("fan":null}})")) << heartbeat;
}

// The sink's listeners put every payload into their texts as it stands: whatever bytes an
// amplifier's names or an error text hold, each payload is one JSON value in valid UTF-8,
// a stray byte written as U+FFFD.
TEST(SessionEvents, EveryPayloadIsOneJsonValueInValidUtf8) {
    const std::string ip = "10.0.0.5";
    amp::DeviceState state;
    // The stray bytes differ in kind: 0xFF and 0xFE occur nowhere in UTF-8, while 0xC3 and 0xE4
    // open a longer sequence that the end of the string cuts off.
    state.name = "Amp \xFF";
    state.scene = "Szene \xC3";
    state.channels[1].speaker_name = "Top\xFE";
    const std::string scene = "Szene \xC3";
    const amp::SlotDirectory slots{{"Slot \xFF", "Hall"}};
    const FirInfo fir{.channel = 0, .name = "FIR \xE4", .taps = amp::Taps(512, 0.0f)};
    const std::string state_text = write_amp_event(AmpEvent<amp::DeviceState>{ip, state});
    struct Case {
        const char* name;
        std::string text;
        // A JSON pointer to the repaired text, such as /data/channels/1/speaker_name for the
        // second channel.
        const char* pointer;
        const char* value;
    };
    const Case cases[] = {
        {"amplifier name", state_text, "/data/name", "Amp \uFFFD"},
        {"scene in the state", state_text, "/data/scene", "Szene \uFFFD"},
        {"speaker name", state_text, "/data/channels/1/speaker_name", "Top\uFFFD"},
        {"scene", write_amp_event(AmpEvent<std::string>{ip, scene}), "/data", "Szene \uFFFD"},
        {"slot name", write_amp_event(AmpEvent<amp::SlotDirectory>{ip, slots}), "/data/0",
         "Slot \uFFFD"},
        {"FIR name", write_amp_event(AmpEvent<FirInfo>{ip, fir}), "/data/name", "FIR \uFFFD"},
        {"status message", write_amp_status({kStatusError, "Fehler \xFF", ip}), "/message",
         "Fehler \uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(amp::is_valid_utf8(c.text)) << c.name;
        // This has to be an assertion that stops the test, because parse in the next check would
        // throw on text that is not JSON.
        ASSERT_TRUE(nlohmann::json::accept(c.text)) << c.name;
        EXPECT_EQ(nlohmann::json::parse(c.text).at(nlohmann::json::json_pointer(c.pointer)),
                  c.value)
            << c.name;
    }
}

TEST(SessionEvents, BuildsTheSessionRecordsAsSortedValues) {
    SessionRow row{.local_ip = "10.0.0.1",
                   .device_ip = "10.0.0.5",
                   .amp_name = std::nullopt,
                   .state = amp::DeviceState{}};
    const nlohmann::json value = session_row_to_value(row);
    std::vector<std::string> keys;
    // nlohmann::json keeps object members ordered by key, so iterating gives the alphabetical
    // order, not the order in which SessionRow declares its fields.
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"amp_name", "device_ip", "local_ip", "state"}));
    EXPECT_TRUE(value["amp_name"].is_null());
    // The nested state is sorted too: channels comes first here, whereas the event text for the
    // same type starts with name.
    EXPECT_EQ(value["state"].begin().key(), "channels");

    row.amp_name = "Bühne";
    EXPECT_EQ(session_row_to_value(row)["amp_name"], "Bühne");

    FoundAmp found{.ip = "10.0.0.5",
                   .info = {.machine_name = "M",
                            .name = "N",
                            .mac = "00:01:02:03:04:05",
                            .gain_max = 48,
                            .analog_inputs = 4,
                            .digital_inputs = 4,
                            .outputs = 4}};
    // Sorting applies at both levels, so info stands before ip, and within info the inputs stand
    // before the gain.
    EXPECT_EQ(
        found_amp_to_value(found).dump(),
        R"({"info":{"analog_inputs":4,"digital_inputs":4,"gain_max":48,"mac":"00:01:02:03:04:05",)"
        R"("machine_name":"M","name":"N","outputs":4},"ip":"10.0.0.5"})");
    EXPECT_EQ(interface_info_to_value({.name = "eth0", .ip = "169.254.10.5"}).dump(),
              R"({"ip":"169.254.10.5","name":"eth0"})");
}

// The rows written straight to text are the bytes of the tree's dump, for the numbers and
// texts whose forms differ most between the two writers.
TEST(SessionEvents, WritesTheSessionRowsAsTheirTreesDumpWould) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Thirteen values that stress number formatting: negative zero, a subnormal (3e-45), very
    // large and very small exponents, a whole number, and the two kinds that have to turn into
    // null.
    const float floats[] = {0.1f,
                            -3.5f,
                            0.0f,
                            -0.0f,
                            1e-7f,
                            123456789.0f,
                            1e20f,
                            -20.7f,
                            6.0f,
                            3e-45f,
                            1e38f,
                            nan,
                            -std::numeric_limits<float>::infinity()};
    std::vector<SessionRow> rows;
    for (int r = 0; r < 3; ++r) {
        amp::DeviceState state;
        // Row 0 mixes characters that need escaping with a valid two-byte ü. The other rows hold
        // 0xC3 followed by an opening parenthesis, which is no continuation byte, so both writers
        // must agree on how much of such a pair they replace.
        state.name = r == 0 ? "Q\"uote\\ \x01\x1f\x7f B\xC3\xBChne" : "bad \xC3\x28 \xFF utf-8";
        state.scene = "Scene " + std::to_string(r);
        state.standby = r == 1;
        int i = r;
        // Each row starts one place further into the list and wraps around at its end, so the same
        // field gets different numbers from row to row.
        auto next = [&] { return floats[i++ % std::size(floats)]; };
        for (amp::ChannelState& channel : state.channels) {
            channel.source_name = "in\n";
            channel.trim_db = next();
            channel.volume_out_db = next();
            channel.delay_out_ms = next();
            channel.load_ohm = next();
            channel.limiter.rms.threshold_v = next();
            for (amp::RoutingEntry& route : channel.routing) route.level_db = next();
            for (amp::EqBand& band : channel.eq_out.bands) {
                band.freq_hz = next();
                band.q = next();
                band.boost_db = next();
            }
        }
        rows.push_back(
            SessionRow{.local_ip = "10.0.0.1",
                       .device_ip = "10.0.0." + std::to_string(5 + r),
                       .amp_name = r == 2 ? std::nullopt : std::optional<std::string>("Rack \"2\""),
                       .state = std::move(state)});
    }
    nlohmann::json tree = nlohmann::json::array();
    for (const SessionRow& row : rows) tree.push_back(session_row_to_value(row));
    // The dump is compact, leaves non-ASCII characters unescaped and replaces invalid UTF-8. With
    // the default error handler it would throw on the names of rows 1 and 2.
    EXPECT_EQ(session_rows_text(rows),
              tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // No rows must give an empty array, not null or an empty text.
    EXPECT_EQ(session_rows_text({}), "[]");
}

}  // namespace
}  // namespace qor
