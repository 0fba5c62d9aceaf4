// The active session and the session commands, end to end against simulated amplifiers.
#include "commands/active_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "executor_fixture.hpp"
#include "network/udp_socket.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::break_lock;
using test::command_codes;
using test::Executor;
using test::expect_refusals;
using test::kPatience;
using test::own_net;
using test::Refusal;
using test::status_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseIpv4, TakesOnlyTheDottedQuad) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> ip;
    };
    const Case cases[] = {
        {"192.168.1.20", 0xC0A80114},     {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},  {"10.0.0.9", 0x0A000009},
        {"192.168.001.20", std::nullopt}, {"192.168.1.20 ", std::nullopt},
        {" 192.168.1.20", std::nullopt},  {"", std::nullopt},
        {"1.2.3", std::nullopt},          {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4.", std::nullopt},       {"1..3.4", std::nullopt},
        {"256.1.1.1", std::nullopt},      {"1.2.3.256", std::nullopt},
        {"01.2.3.4", std::nullopt},       {"1.2.3.00", std::nullopt},
        {"+1.2.3.4", std::nullopt},       {"1.2.3.1234", std::nullopt},
        {"1.2.3.4x", std::nullopt},       {"0x7f.0.0.1", std::nullopt},
        {"1.2.3.4\n", std::nullopt},      {"100.100.100.1000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_ipv4(c.text);
        if (c.ip) {
            EXPECT_EQ(parsed, *c.ip);
        } else {
            // The refused text comes back unaltered, including a trailing blank or line feed.
            EXPECT_EQ(parsed, std::unexpected(std::string("Ungültige IP-Adresse: ") + c.text));
        }
    }
}

TEST(SessionCommands, TwoConnectsOnOneAddressShareTheSessionAndSelectTheLast) {
    Executor x(own_net().k(), 2);
    ASSERT_TRUE(x.ready());
    x.connect(0);
    x.connect(1);

    auto rows = x.run("sessions");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["local_ip"], x.local_text());
    EXPECT_EQ((*rows)[0]["device_ip"], x.amp_text(0));
    // amp_name holds the name stored with set_device_name and is null until then; the name the
    // amplifier itself reports is in the state.
    EXPECT_EQ((*rows)[0]["amp_name"], nullptr);
    EXPECT_EQ((*rows)[0]["state"]["name"], x.amp(0).name());
    EXPECT_EQ((*rows)[1]["device_ip"], x.amp_text(1));

    auto info = x.run("session_info");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["device_ip"], x.amp_text(1));

    // The second connect went to the same worker: one state request per amplifier, no
    // "disconnected" in between.
    EXPECT_EQ(x.amp(0).recorder().count(0x021B), 1u);
    for (const auto& status : x.sink.payloads("amp:status")) {
        EXPECT_THAT(status, HasSubstr(R"("state":"connected")"));
    }

    // select_device answers the row and moves the selection.
    auto selected = x.run("select_device", {{"deviceIp", x.amp_text(0)}});
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(*selected, (*rows)[0]);
    EXPECT_EQ((*x.run("session_info"))["device_ip"], x.amp_text(0));
}

TEST(SessionCommands, ConnectOnAnotherAddressEndsTheFirstSession) {
    Executor first(own_net().k(0), 2);
    Executor second(own_net().k(1));
    ASSERT_TRUE(first.ready() && second.ready());
    first.connect(0);
    first.connect(1);

    // The same ActiveSession, reached from the first fixture's handle.
    auto moved =
        first.run("connect", {{"localIp", second.local_text()}, {"deviceIp", second.amp_text()}});
    ASSERT_TRUE(moved) << moved.error();
    const auto statuses = first.sink.payloads("amp:status");
    // Two connected statuses came from the first session, and its two disconnected ones are there
    // as soon as connect returns. The new session's connected status may still be on its way; it
    // is the fifth, index 4, hence the separate wait below.
    ASSERT_GE(statuses.size(), 4u);
    // The matcher leaves open in which order the two amplifiers were reported as gone.
    EXPECT_THAT(statuses,
                ::testing::IsSupersetOf({status_text("disconnected", first.amp_text(0)),
                                         status_text("disconnected", first.amp_text(1))}));
    ASSERT_TRUE(first.sink.wait_for("amp:status", 5, kPatience));
    EXPECT_EQ(first.sink.payloads("amp:status")[4], status_text("connected", second.amp_text()));

    auto rows = first.run("sessions");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["local_ip"], second.local_text());
    EXPECT_EQ((*first.run("session_info"))["device_ip"], second.amp_text());
}

TEST(SessionCommands, ConnectReportsATakenPortAndLeavesNoSession) {
    Executor x(own_net().k());
    ASSERT_TRUE(x.ready());
    // Binding the port first makes the session's own bind fail. The holder stays in scope to the
    // end of the test, so connect finds the port taken.
    auto holder = UdpSocket::bind(own_net().ip(1), 45454);
    ASSERT_TRUE(holder) << holder.error();
    auto result = x.run("connect", {{"localIp", x.local_text()}, {"deviceIp", x.amp_text()}});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(fmt::format(
                                    "Port 45454 auf {} ist nicht frei, läuft die Original-App? (",
                                    x.local_text())));
    // A failed bind leaves no half-started session: the list is an empty array, the info is null
    // and no session is held.
    EXPECT_EQ(x.run("sessions"), CommandResult(json::array()));
    EXPECT_EQ(x.run("session_info"), CommandResult(nullptr));
    EXPECT_FALSE(x.has_session());
}

TEST(SessionCommands, AddressesAreCheckedBeforeTheLock) {
    Executor x(0, 0);
    const Refusal cases[] = {
        {"device first",
         "connect",
         {{"localIp", "bad"}, {"deviceIp", "192.168.001.20"}},
         "Ungültige IP-Adresse: 192.168.001.20"},
        {"then the lock",
         "connect",
         {{"localIp", "bad"}, {"deviceIp", "192.168.1.20"}},
         "Sitzung nicht verfügbar"},
        {"trailing blank",
         "disconnect",
         {{"deviceIp", "192.168.1.20 "}},
         "Ungültige IP-Adresse: 192.168.1.20 "},
        {"select", "select_device", {{"deviceIp", "1.2.3.4.5"}}, "Ungültige IP-Adresse: 1.2.3.4.5"},
        {"empty search address", "discover", {{"localIp", ""}}, "Ungültige IP-Adresse: "},
        {"sessions", "sessions", nullptr, "Sitzung nicht verfügbar"},
        {"session_info", "session_info", nullptr, "Sitzung nicht verfügbar"},
        {"disconnect", "disconnect", {{"deviceIp", "192.168.1.20"}}, "Sitzung nicht verfügbar"},
        {"select, good address",
         "select_device",
         {{"deviceIp", "192.168.1.20"}},
         "Sitzung nicht verfügbar"},
        {"search", "discover", {{"localIp", "127.0.0.1"}}, "Sitzung nicht verfügbar"},
    };
    break_lock(x.active);
    expect_refusals(x, cases);
}

TEST(SessionCommands, SelectNeedsADeliveredStateAndReportsTheRememberedName) {
    // Amplifier 1 gets the state request but leaves it unanswered, so it is known to the worker
    // without a delivered state.
    Executor x(own_net().k(), 2, [](auto& amps) { amps[1].faults.unanswered.insert(0x1B); });
    ASSERT_TRUE(x.ready());
    EXPECT_EQ(x.run("select_device", {{"deviceIp", x.amp_text(0)}}),
              command_error("Keine laufende Sitzung mit " + x.amp_text(0)));
    x.connect(0);
    ASSERT_TRUE(x.run("connect", {{"localIp", x.local_text()}, {"deviceIp", x.amp_text(1)}}));
    // The arrival of the request shows that the worker has taken the amplifier on; without this
    // wait the refusal below could come from a connect not yet handled.
    ASSERT_TRUE(x.amp(1).recorder().wait_for(0x021B, 1, kPatience));

    // Registered, no state yet: not selectable, not listed; the selection stays.
    EXPECT_EQ(x.run("select_device", {{"deviceIp", x.amp_text(1)}}),
              command_error("Keine laufende Sitzung mit " + x.amp_text(1)));
    EXPECT_EQ(x.run("session_info"), CommandResult(nullptr));  // amp 1 is selected by its connect
    EXPECT_EQ(x.run("sessions")->size(), 1u);

    // The name is stored under the given address and not under the selection, which still points
    // at amplifier 1. The row that select_device returns then carries it in amp_name.
    ASSERT_TRUE(x.run("set_device_name", {{"name", "Left"}, {"deviceIp", x.amp_text(0)}}));
    auto row = x.run("select_device", {{"deviceIp", x.amp_text(0)}});
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ((*row)["amp_name"], "Left");
    EXPECT_EQ((*row)["device_ip"], x.amp_text(0));
    EXPECT_EQ((*row)["local_ip"], x.local_text());
}

TEST(SessionCommands, SessionsAreOrderedByAddressAsNumbers) {
    // Compared as text, an address ending in .10 would come before one ending in .9, and the
    // connects also run in that order. A comparison of the numbers puts .9 first.
    Executor x(own_net().k(), 2, [](auto& amps) {
        amps[0].address = own_net().text(10);
        amps[1].address = own_net().text(9);
    });
    ASSERT_TRUE(x.ready());
    x.connect(0);
    x.connect(1);
    auto rows = x.run("sessions");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["device_ip"], own_net().text(9));
    EXPECT_EQ((*rows)[1]["device_ip"], own_net().text(10));
}

TEST(SessionCommands, DisconnectDropsOneAmplifierOrEndsTheSession) {
    Executor x(own_net().k(), 2);
    ASSERT_TRUE(x.ready());

    // Without a session: null, and the selection naming it is cleared.
    EXPECT_EQ(x.run("disconnect", {{"deviceIp", x.amp_text(0)}}), CommandResult(nullptr));

    x.connect(0);
    x.connect(1);
    // An address not served while two are: a Disconnect the worker ignores.
    EXPECT_EQ(x.run("disconnect", {{"deviceIp", own_net().text(77)}}), CommandResult(nullptr));
    // Gives the worker time to act on the request, so that a wrongly dropped amplifier would be
    // missing from the count.
    x.advance(10ms);
    EXPECT_EQ(x.run("sessions")->size(), 2u);

    // One of two: the session drops it and reports it.
    EXPECT_EQ(x.run("disconnect", {{"deviceIp", x.amp_text(1)}}), CommandResult(nullptr));
    // Both connects have reported already, so the drop is the third status, index 2. It comes from
    // the worker, which is why the test waits for it.
    ASSERT_TRUE(x.sink.wait_for("amp:status", 3, kPatience));
    EXPECT_EQ(x.sink.payloads("amp:status")[2], status_text("disconnected", x.amp_text(1)));
    EXPECT_TRUE(x.has_session());
    EXPECT_EQ(x.run("session_info"), CommandResult(nullptr));  // it was the selected one

    // The last one: the whole session ends.
    EXPECT_EQ(x.run("disconnect", {{"deviceIp", x.amp_text(0)}}), CommandResult(nullptr));
    // Ending the last one is different from dropping one of two: the session is gone when the
    // command returns, and its disconnected status is there without a wait.
    EXPECT_FALSE(x.has_session());
    EXPECT_EQ(x.sink.payloads("amp:status").back(), status_text("disconnected", x.amp_text(0)));
    EXPECT_EQ(x.run("sessions"), CommandResult(json::array()));
}

TEST(SessionCommands, DisconnectOfAnUnknownAddressEndsASessionServingNone) {
    Executor x(own_net().k());
    ASSERT_TRUE(x.ready());
    x.connect();
    // After the drop-out the session still runs but serves no amplifier. That is what makes the
    // unknown address below end it, while in the test before the same kind of address was ignored
    // because two were served.
    ASSERT_TRUE(x.drop_out());

    // The selection outlives the drop-out, but names nothing that can be shown.
    EXPECT_EQ(x.run("session_info"), CommandResult(nullptr));
    EXPECT_TRUE(x.has_session());
    EXPECT_EQ(x.run("disconnect", {{"deviceIp", own_net().text(77)}}), CommandResult(nullptr));
    EXPECT_FALSE(x.has_session());
    // Ending the session in this state sends the amplifier no command.
    EXPECT_THAT(command_codes(x.amp().recorder()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qor
