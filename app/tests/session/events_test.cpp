#include "session/events.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace qor {
namespace {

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
    fir.taps[1] = std::numeric_limits<float>::quiet_NaN();
    fir.taps[2] = -std::numeric_limits<float>::infinity();
    std::string taps = "0.5,null,null";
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

    const std::string state = write_amp_event(AmpEvent<amp::DeviceState>{ip, amp::DeviceState{}});
    EXPECT_EQ(
        state.rfind(R"({"device_ip":"10.0.0.5","data":{"name":"","standby":false,"scene":"",)", 0),
        0u);
    const std::string heartbeat = write_amp_event(AmpEvent<amp::Heartbeat>{ip, amp::Heartbeat{}});
    EXPECT_EQ(heartbeat.rfind(R"({"device_ip":"10.0.0.5","data":{"temperatures":[0.0,)", 0), 0u);
    EXPECT_TRUE(heartbeat.ends_with(R"("fan":null}})")) << heartbeat;
}

TEST(SessionEvents, BuildsTheSessionRecordsAsSortedValues) {
    SessionRow row{.local_ip = "10.0.0.1",
                   .device_ip = "10.0.0.5",
                   .amp_name = std::nullopt,
                   .state = amp::DeviceState{}};
    const nlohmann::json value = session_row_to_value(row);
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"amp_name", "device_ip", "local_ip", "state"}));
    EXPECT_TRUE(value["amp_name"].is_null());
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
    EXPECT_EQ(
        found_amp_to_value(found).dump(),
        R"({"info":{"analog_inputs":4,"digital_inputs":4,"gain_max":48,"mac":"00:01:02:03:04:05",)"
        R"("machine_name":"M","name":"N","outputs":4},"ip":"10.0.0.5"})");
    EXPECT_EQ(interface_info_to_value({.name = "eth0", .ip = "169.254.10.5"}).dump(),
              R"({"ip":"169.254.10.5","name":"eth0"})");
}

}  // namespace
}  // namespace qor
