// The setting-write commands end to end: the dispatcher, the session worker and a
// simulated amplifier. Every write must put its exact datagram on the wire and change what
// the amplifier's next Dump holds.
#include "commands/writes.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/hex.hpp"
#include "amp_sim/device.hpp"
#include "executor_fixture.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::command_codes;
using test::Executor;
using test::expect_refusals;
using ::test::hex;
using test::kPatience;
using test::own_net;
using test::Refusal;
using ::testing::HasSubstr;

// Each call takes a fresh dump from the simulated amplifier and parses it, so a check sees the
// state after the write that has just gone out. The helper returns a value, so it can't use
// ASSERT: a dump that won't parse is recorded as a failure and the caller goes on with a default
// state, whose fields then usually fail their own checks as well.
amp::DeviceState next_dump(Executor& x) {
    auto state = amp::parse_dump(x.amp().dump());
    EXPECT_TRUE(state);
    return state ? *state : amp::DeviceState{};
}

// One row of the table test: the command and its arguments go to the dispatcher, the datagram is
// what the wire must carry, and the name appears in the trace of a failure.
struct WriteCase {
    const char* name;
    const char* command;
    json args;
    const char* datagram;
    // Runs only after the datagram has been seen. The rows' lambdas capture locals of the test by
    // reference, so a case must not outlive the test body that built it.
    std::function<void(Executor&)> shows;  // what the amplifier holds afterwards
};

TEST(SettingWrites, EachPutsItsDatagramOnTheWireAndTheNextDumpShowsIt) {
    // All cases share this one amplifier and session, so each starts from whatever the cases
    // before it left behind.
    Executor x(own_net().k());
    ASSERT_TRUE(x.ready());
    x.connect();
    // The simulator gets a filter that differs from the neutral one on channel 1 before any case
    // runs. Without this the "FIR reset" case would pass even if the reset did nothing, because it
    // compares the block with the neutral one. Channel 2 is left alone, as the "FIR read" case
    // expects the name "---" there.
    amp_sim::Bytes odd_fir = amp_sim::neutral_fir_block();
    odd_fir[32] = 0;  // tap 0 no longer 1.0
    x.amp().set_fir_block(1, odd_fir);

    // Returns the channel by value. The dump it comes from is a temporary, so a reference into it
    // would dangle. Two calls in one check mean two separate dumps.
    const auto channel = [&](std::size_t i) { return next_dump(x).channels[i]; };
    // The order of the rows matters at the end: "slot save" stores "Show A" in slot 4, "slot
    // recall" expects that name as the scene, and "slot names" looks for it in the list. The
    // decimal values, such as -3.5, 12.5 or 3.25, are sums of powers of two, so single precision
    // holds them exactly and the checks can compare with EXPECT_EQ instead of a tolerance. A new
    // case with a value like 0.1 would need its expected value written as a float.
    const WriteCase cases[] = {
        {"volume",
         "set_channel_volume",
         {{"channel", 1}, {"db", -3.5}},
         "03 D9 00 00 01 11 00 01 00 00 55 09 01 01 00 00 00 00 00 00 00 00 60 C0 00 11 91",
         [&](Executor&) { EXPECT_EQ(channel(1).volume_in_db, -3.5f); }},
        {"output gain",
         "set_output_gain",
         {{"channel", 2}, {"db", -6}},
         "03 D9 00 00 01 11 00 01 00 00 55 09 01 02 00 00 00 00 00 01 00 00 C0 C0 00 11 F3",
         [&](Executor&) { EXPECT_EQ(channel(2).volume_out_db, -6.0f); }},
        {"amp gain",
         "set_amp_gain",
         {{"channel", 0}, {"db", 40}},
         "03 D9 00 00 01 11 00 01 00 00 55 08 01 00 00 00 00 00 00 00 00 00 20 42 00 11 D1",
         [&](Executor&) { EXPECT_EQ(channel(0).amp_gain_db, 40.0f); }},
        {"input mute",
         "set_input_mute",
         {{"channel", 3}, {"flag", true}},
         "03 D9 00 00 01 0E 00 01 00 00 55 0A 01 03 00 00 00 00 00 00 00 00 0E 71",
         [&](Executor&) { EXPECT_FALSE(channel(3).input_active); }},
        {"output mute by its alias",
         "set_output_mute",
         {{"channel", 1}, {"muted", true}},
         "03 D9 00 00 01 0E 00 01 00 00 55 0A 01 01 00 00 00 00 00 01 00 00 0E 70",
         [&](Executor&) { EXPECT_FALSE(channel(1).output_active); }},
        {"phase",
         "set_output_phase",
         {{"channel", 2}, {"inverted", true}},
         "03 D9 00 00 01 0E 00 01 00 00 55 12 01 02 00 00 00 00 00 01 01 00 0E 7A",
         [&](Executor&) { EXPECT_TRUE(channel(2).inverted); }},
        {"FIR bypass",
         "set_fir_bypass",
         {{"channel", 3}, {"flag", true}},
         "03 D9 00 00 01 0E 00 01 00 00 55 2C 01 03 00 00 00 00 00 01 01 00 0E 95",
         [&](Executor&) { EXPECT_TRUE(channel(3).fir_bypass); }},
        {"route",
         "set_route",
         {{"output", 1}, {"input", 2}, {"enabled", true}, {"levelDb", -10}},
         "03 D9 00 00 01 12 00 01 00 00 55 0C 01 01 02 00 00 00 00 00 00 00 20 C1 01 00 12 59",
         [&](Executor&) {
             // The route is kept with the output: output 1 and input 2 end up in channel 1 at
             // routing index 2. Swapping the two numbers would change a different point of the
             // matrix, which is why the case uses unequal ones.
             EXPECT_EQ(channel(1).routing[2],
                       (amp::RoutingEntry{.level_db = -10, .enabled = true}));
         }},
        {"input delay",
         "set_input_delay",
         {{"input", 2}, {"ms", 12.5}},
         "03 D9 00 00 01 11 00 01 00 00 55 0E 01 02 00 00 00 00 00 00 00 00 48 41 00 11 00",
         [&](Executor&) { EXPECT_EQ(channel(2).delay_in_ms, 12.5f); }},
        {"output delay",
         "set_output_delay",
         {{"channel", 0}, {"ms", 3.25}},
         "03 D9 00 00 01 11 00 01 00 00 55 0E 01 00 00 00 00 00 00 01 00 00 50 40 00 11 06",
         [&](Executor&) { EXPECT_EQ(channel(0).delay_out_ms, 3.25f); }},
        {"trim",
         "set_input_trim",
         {{"input", 1}, {"db", -6}, {"sourceDelayMs", 1.5}},
         "03 D9 00 00 01 15 00 01 00 00 55 3E 01 01 00 00 00 00 00 00 00 00 C0 C0 00 00 C0 3F 00 "
         "15 29",
         [&](Executor&) {
             // A single datagram carries both values, so both are checked. A write that dropped
             // the delay would still pass the first line.
             EXPECT_EQ(channel(1).trim_db, -6.0f);
             EXPECT_EQ(channel(1).source_delay_ms, 1.5f);
         }},
        {"input EQ boost",
         "set_input_eq",
         {{"input", 0}, {"band", 3}, {"change", {{"field", "boost"}, {"value", 4.5}}}},
         "03 D9 00 00 01 11 00 01 00 00 55 1F 01 00 03 00 00 00 00 00 00 00 90 40 00 11 59",
         [&](Executor&) { EXPECT_EQ(channel(0).eq_in.bands[3].boost_db, 4.5f); }},
        {"input EQ kind, disabled",
         "set_input_eq",
         {{"input", 1},
          {"band", 2},
          {"change", {{"field", "kind"}, {"kind", 4}, {"enabled", false}}}},
         "03 D9 00 00 01 0E 00 01 00 00 55 1E 01 01 02 00 00 00 00 00 FB 00 0E 80",
         [&](Executor&) {
             // Disabling the band must not lose its kind: both travel in the one write, and the
             // dump has to give back 4 and "not enabled" separately.
             EXPECT_EQ(channel(1).eq_in.bands[2].kind, 4);
             EXPECT_FALSE(channel(1).eq_in.bands[2].enabled);
         }},
        {"output EQ freq",
         "set_output_eq",
         {{"channel", 2}, {"band", 9}, {"change", {{"field", "freq"}, {"value", 8000}}}},
         "03 D9 00 00 01 11 00 01 00 00 55 20 01 02 09 00 00 00 00 01 00 00 FA 45 00 11 D2",
         [&](Executor&) { EXPECT_EQ(channel(2).eq_out.bands[9].freq_hz, 8000.0f); }},
        {"output EQ q",
         "set_output_eq",
         {{"channel", 3}, {"band", 5}, {"change", {{"field", "q"}, {"value", 2.5}}}},
         "03 D9 00 00 01 11 00 01 00 00 55 22 01 03 05 00 00 00 00 01 00 00 20 40 00 11 F2",
         [&](Executor&) { EXPECT_EQ(channel(3).eq_out.bands[5].q, 2.5f); }},
        {"output EQ bypass ignores the band",
         "set_output_eq",
         {{"channel", 0}, {"band", 200}, {"change", {{"field", "bypass"}, {"bypass", true}}}},
         "03 D9 00 00 01 0E 00 01 00 00 55 24 01 00 00 00 00 00 00 01 01 00 0E 8A",
         [&](Executor&) { EXPECT_TRUE(channel(0).eq_out.bypass); }},
        {"limiter threshold",
         "set_output_limiter",
         {{"channel", 1}, {"change", {{"field", "rms_threshold"}, {"value", 64}}}},
         "03 D9 00 00 01 11 00 01 00 00 55 27 01 01 00 00 00 00 00 01 00 00 80 42 00 11 52",
         [&](Executor&) { EXPECT_EQ(channel(1).limiter.rms.threshold_v, 64.0f); }},
        {"limiter hold",
         "set_output_limiter",
         {{"channel", 2}, {"change", {{"field", "peak_hold"}, {"value", 500}}}},
         "03 D9 00 00 01 0F 00 01 00 00 55 28 01 02 00 00 00 00 00 01 F4 01 00 0F 85",
         [&](Executor&) { EXPECT_EQ(channel(2).limiter.peak.hold_ms, 500); }},
        {"load",
         "set_output_limiter",
         {{"channel", 3}, {"change", {{"field", "load"}, {"value", 4}}}},
         "03 D9 00 00 01 11 00 01 00 00 55 48 01 03 00 00 00 00 00 01 00 00 80 40 00 11 73",
         [&](Executor&) { EXPECT_EQ(channel(3).load_ohm, 4.0f); }},
        {"gate threshold",
         "set_output_gate",
         {{"channel", 0}, {"edit", {{"field", "threshold"}, {"value", -60}}}},
         "03 D9 00 00 01 0E 00 01 00 00 55 57 01 00 00 00 00 00 00 01 C4 00 0E 80",
         [&](Executor&) { EXPECT_EQ(channel(0).noise_gate_db, -60); }},
        {"gate on",
         "set_output_gate",
         {{"channel", 1}, {"edit", {{"field", "on"}, {"value", true}}}},
         "03 D9 00 00 01 0E 00 01 00 00 55 45 01 01 00 00 00 00 00 01 00 00 0E AB",
         [&](Executor&) { EXPECT_TRUE(channel(1).noise_gate_on); }},
        {"speaker name, blanks kept",
         "set_speaker_name",
         {{"channel", 3}, {"name", " Top "}},
         "03 D9 00 00 01 1D 00 01 00 00 55 4D 01 03 00 00 00 00 00 01 20 54 6F 70 20 00 00 00 00 "
         "00 00 00 "
         "00 00 00 00 00 1D 37",
         [&](Executor&) { EXPECT_EQ(channel(3).speaker_name, " Top "); }},
        {"device name, trimmed",
         "set_device_name",
         {{"name", " \t Stage Left  "}},
         "03 D9 00 00 01 2D 00 01 00 00 55 3C 01 00 00 00 00 00 00 00 53 74 61 67 65 20 4C 65 66 "
         "74 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2D 5E",
         [&](Executor&) { EXPECT_EQ(next_dump(x).name, "Stage Left"); }},
        {"FIR read",
         "read_output_fir",
         {{"channel", 2}},
         "03 D9 00 00 01 0D 00 01 00 00 55 2B 02 02 00 00 00 00 00 01 00 0D 92",
         [&](Executor& e) {
             // The coefficients don't come back as the command's result, which is null like that
             // of most writes, but later as an "amp:fir" event on the sink. The ASSERT guards the
             // index below. It leaves only this lambda, so the loop in the test carries on with
             // the next case.
             ASSERT_TRUE(e.sink.wait_for("amp:fir", 1, kPatience));
             // The expected text stops right after the name, so the rest of the payload may change
             // without breaking this case.
             EXPECT_THAT(e.sink.payloads("amp:fir")[0],
                         HasSubstr(R"("data":{"channel":2,"name":"---")"));
         }},
        {"FIR reset",
         "reset_output_fir",
         {{"channel", 1}},
         "03 D9 00 00 01 0D 00 01 00 00 55 2B 06 01 00 00 00 00 00 01 00 0D 95",
         [&](Executor& e) { EXPECT_EQ(e.amp().fir_block(1), amp_sim::neutral_fir_block()); }},
        {"slot save, name trimmed",
         "save_slot",
         {{"slot", 4}, {"name", " Show A "}},
         "03 D9 00 00 01 2F 00 01 00 00 55 3B 00 00 00 00 00 00 00 00 01 04 53 68 6F 77 20 41 00 "
         "00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2F C6",
         [&](Executor& e) {
             // Slots count from 0 and each name takes 32 bytes, so slot 4 starts 32 * 4 = 128
             // bytes into the table. The check reads the amplifier's image directly, and the
             // blanks around the name given must be gone.
             EXPECT_EQ(amp_sim::get_text(e.amp().image(), amp_sim::kSlotNameTable + 32 * 4, 32),
                       "Show A");
         }},
        {"slot recall",
         "recall_slot",
         {{"slot", 4}},
         "03 D9 00 00 01 2F 00 01 00 00 55 3B 01 00 00 00 00 00 00 00 02 04 00 00 00 00 00 00 00 "
         "00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2F C6",
         [&](Executor&) { EXPECT_EQ(next_dump(x).scene, "Show A"); }},
        {"slot names, other arguments ignored",
         "request_slot_names",
         {{"slot", "x"}, {"name", 5}},
         "03 D9 00 00 01 2F 00 01 00 00 55 3B 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2F C1",
         [&](Executor& e) {
             // As with the FIR read, the answer arrives as an event. The list must hold the name
             // that the "slot save" case stored.
             ASSERT_TRUE(e.sink.wait_for("amp:slots", 1, kPatience));
             EXPECT_THAT(e.sink.payloads("amp:slots")[0], HasSubstr("\"Show A\""));
         }},
    };

    // Collects the distinct command names so that the count after the loop can tell whether a
    // command has lost its case.
    std::set<std::string> commands;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands.insert(c.command);
        const auto result = x.run(c.command, c.args);
        // A refused command ends the whole test, since later cases may build on this one. The
        // error is read only when the assertion fails, so it isn't asked for on a successful
        // result.
        ASSERT_TRUE(result) << result.error();
        // Both sides would be plain character pointers without the string_view, and == would
        // compare addresses. The device name is the one write that returns something: the name as
        // trimmed, so that the caller learns what was really stored.
        if (std::string_view(c.command) == "set_device_name") {
            EXPECT_EQ(*result, json({{"name", "Stage Left"}}));
        } else {
            EXPECT_EQ(*result, nullptr);
        }
        // The wait has to come before the check of the amplifier: a result from the dispatcher
        // alone doesn't show that the datagram has arrived.
        ASSERT_TRUE(x.wait_for_datagram(hex(c.datagram)));
        c.shows(x);
    }
    // There are 28 cases but 22 commands, because input EQ appears twice, output EQ three times,
    // the limiter three times and the gate twice. A new write command needs a case above and a
    // higher number here.
    EXPECT_EQ(commands.size(), 22u);
}

TEST(SettingWrites, ChecksTargetThenSessionThenNumberThenValue) {
    // Two amplifiers, of which only number 0 is connected later. Number 1 supplies an address that
    // is well formed but has no session.
    Executor x(own_net().k(), 2);
    ASSERT_TRUE(x.ready());
    // Each row breaks two rules at once or isolates one, so the message shows which check came
    // first. Channel 4 without a session gives "Nicht verbunden", so the session is checked before
    // the number; a malformed address is reported even though there is no session either.
    const Refusal before_connecting[] = {
        {"no session, bad channel",
         "set_output_mute",
         {{"channel", 4}, {"flag", true}},
         "Nicht verbunden"},
        {"no session, bad address first",
         "set_output_mute",
         {{"channel", 1}, {"flag", true}, {"deviceIp", "192.168.1.300"}},
         "Ungültige IP-Adresse: 192.168.1.300"},
        {"no session, good address",
         "set_channel_volume",
         {{"channel", 0}, {"db", 0}, {"deviceIp", x.amp_text()}},
         "Nicht verbunden"},
    };
    expect_refusals(x, before_connecting);

    x.connect(0);
    // With a session in place the number and value checks become visible. An EQ write calls its
    // input a "Kanal", unlike the other input commands, and a route names its point as
    // output/input, hence "1/5". Band 10 is refused here while the table test writes band 9, and a
    // bypass accepts even band 200. The value 1e300 is beyond the range of a float, so it has to
    // be refused as a double before it is narrowed. Slot 40 is reported as 41, since the message
    // counts from 1. Channel 9 on an unconnected target again shows the session check coming
    // first.
    const Refusal connected[] = {
        {"channel above 3",
         "set_output_mute",
         {{"channel", 4}, {"flag", true}},
         "Ungültiger Kanal: 4"},
        {"input above 3",
         "set_input_mute",
         {{"channel", 7}, {"flag", true}},
         "Ungültiger Eingang: 7"},
        {"EQ input checked as a channel",
         "set_input_eq",
         {{"input", 7}, {"band", 0}, {"change", {{"field", "q"}, {"value", 1}}}},
         "Ungültiger Kanal: 7"},
        {"route input",
         "set_route",
         {{"output", 1}, {"input", 5}, {"enabled", true}, {"levelDb", 0}},
         "Ungültiger Matrixpunkt: 1/5"},
        {"route output",
         "set_route",
         {{"output", 4}, {"input", 0}, {"enabled", true}, {"levelDb", 0}},
         "Ungültiger Matrixpunkt: 4/0"},
        {"trim input",
         "set_input_trim",
         {{"input", 9}, {"db", 0}, {"sourceDelayMs", 0}},
         "Ungültiger Eingang: 9"},
        {"delay input", "set_input_delay", {{"input", 4}, {"ms", 0}}, "Ungültiger Eingang: 4"},
        {"FIR read channel", "read_output_fir", {{"channel", 4}}, "Ungültiger Kanal: 4"},
        {"volume out of range",
         "set_channel_volume",
         {{"channel", 0}, {"db", 7}},
         "Volume außerhalb des erlaubten Bereichs"},
        {"volume beyond single precision",
         "set_output_gain",
         {{"channel", 0}, {"db", 1e300}},
         "Volume außerhalb des erlaubten Bereichs"},
        {"delay out of range",
         "set_output_delay",
         {{"channel", 0}, {"ms", 20.5}},
         "Delay außerhalb des erlaubten Bereichs"},
        {"EQ band 10",
         "set_output_eq",
         {{"channel", 0}, {"band", 10}, {"change", {{"field", "boost"}, {"value", 0}}}},
         "EQ-Wert außerhalb des erlaubten Bereichs"},
        {"negative attack",
         "set_output_limiter",
         {{"channel", 0}, {"change", {{"field", "rms_attack"}, {"value", -5}}}},
         "Limiter-Wert außerhalb des erlaubten Bereichs"},
        {"gate below -100",
         "set_output_gate",
         {{"channel", 0}, {"edit", {{"field", "threshold"}, {"value", -101}}}},
         "Volume außerhalb des erlaubten Bereichs"},
        {"speaker name of 17",
         "set_speaker_name",
         {{"channel", 0}, {"name", "ABCDEFGHIJKLMNOPQ"}},
         "Name too long or with characters outside ASCII"},
        {"blank device name",
         "set_device_name",
         {{"name", "   "}},
         "Name too long or with characters outside ASCII"},
        {"slot 40 recall", "recall_slot", {{"slot", 40}}, "Memory slot 41 does not exist"},
        {"slot 40 save",
         "save_slot",
         {{"slot", 40}, {"name", "x"}},
         "Memory slot 41 does not exist"},
        {"target not connected, bad channel",
         "set_output_mute",
         {{"channel", 9}, {"flag", true}, {"deviceIp", x.amp_text(1)}},
         "Nicht verbunden"},
        {"target not a dotted quad",
         "set_output_mute",
         {{"channel", 1}, {"flag", true}, {"deviceIp", "1.2.3"}},
         "Ungültige IP-Adresse: 1.2.3"},
    };
    expect_refusals(x, connected);
    // Time moves on before the recorders are read, so that a write accepted by mistake has the
    // chance to reach an amplifier. Looking at once could pass too early.
    x.advance(100ms);
    // Amplifier 0 has been connected, yet its list must be empty: what connecting sends doesn't
    // count as a command here. Amplifier 1 is checked too because one refused write was addressed
    // to it.
    EXPECT_THAT(command_codes(x.amp(0).recorder()), ::testing::IsEmpty());
    EXPECT_THAT(command_codes(x.amp(1).recorder()), ::testing::IsEmpty());
}

TEST(SettingWrites, ASelectedAmplifierThatDroppedOutIsNotConnected) {
    Executor x(own_net().k());
    ASSERT_TRUE(x.ready());
    x.connect();
    ASSERT_TRUE(x.drop_out());
    // The write names no target, so it goes to the selected amplifier. Comparing the whole result
    // means that an accepted write fails the test just as a different message would.
    EXPECT_EQ(x.run("set_output_mute", {{"channel", 0}, {"flag", true}}),
              command_error("Nicht verbunden"));
    // Asking about the session after the dropout is no error; it succeeds with null.
    EXPECT_EQ(x.run("session_info"), CommandResult(nullptr));
}

TEST(SettingWrites, TheDeviceNameIsRememberedForTheAmplifierWrittenTo) {
    Executor x(own_net().k(), 2);
    ASSERT_TRUE(x.ready());
    // Amplifier 0 is connected last and so becomes the selected one. The write below names
    // amplifier 1, so a name remembered for the selection instead of the target would show up in
    // the wrong row.
    x.connect(1);
    x.connect(0);  // selected
    auto named = x.run("set_device_name", {{"name", " Rack 2 "}, {"deviceIp", x.amp_text(1)}});
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(*named, json({{"name", "Rack 2"}}));

    // Refused writes remember nothing.
    EXPECT_EQ(x.run("set_device_name", {{"name", "Ghost"}, {"deviceIp", own_net().text(9)}}),
              command_error("Nicht verbunden"));
    // Without an address this goes to the selected amplifier 0, whose row must still have no name
    // further down. The control character is what gets it refused.
    EXPECT_EQ(x.run("set_device_name", {{"name", "Bad\x01"}}),
              command_error("Name too long or with characters outside ASCII"));

    auto rows = x.run("sessions");
    ASSERT_TRUE(rows) << rows.error();
    // Guards the two indexes below, and also shows that the refused write to the unknown address 9
    // has not added a row.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["device_ip"], x.amp_text(0));
    EXPECT_EQ((*rows)[0]["amp_name"], nullptr);
    EXPECT_EQ((*rows)[1]["device_ip"], x.amp_text(1));
    EXPECT_EQ((*rows)[1]["amp_name"], "Rack 2");
    const char* rack_2 =
        "03 D9 00 00 01 2D 00 01 00 00 55 3C 01 00 00 00 00 00 00 00 52 61 63 6B "
        "20 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 2D "
        "92";
    // The second argument picks amplifier 1. Waiting for its datagram first gives the next line
    // its meaning: the write has gone out by then, and amplifier 0 must have seen none of it.
    ASSERT_TRUE(x.wait_for_datagram(hex(rack_2), 1));
    EXPECT_THAT(command_codes(x.amp(0).recorder()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qor
