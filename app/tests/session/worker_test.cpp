// The session worker end to end against simulated amplifiers on loopback. The long waits
// run on the manual clock; real time only bounds a failing test.
#include "session/worker.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_session.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::await_passes;
using test::kPatience;
using test::SimSession;
using test::status_text;
using ::testing::HasSubstr;

amp::AmpMessage volume(std::uint8_t channel, float db) {
    auto m = amp::volume_message(channel, amp::kOutputSide, db);
    EXPECT_TRUE(m);
    return *m;
}

float payload_float(const amp_sim::Message& m) {
    float v = 0;
    std::memcpy(&v, m.payload.data(), sizeof v);
    return v;
}

TEST(SessionWorker, ConnectsWithStateThenConnectedAndIgnoresASecondConnect) {
    SimSession s(100);
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    ASSERT_TRUE(rec.wait_for(0x031B, 1, kPatience));  // the follow-up after the first Dump

    const auto events = s.sink.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, kEventState);
    EXPECT_THAT(events[0].payload, HasSubstr(R"({"device_ip":"127.0.100.2","data":{"name":)"));
    EXPECT_EQ(events[1].name, kEventStatus);

    auto snapshot = s.session().registry().snapshot(s.amp_ip());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->dump, s.amp().dump());
    EXPECT_EQ(snapshot->state.name, s.amp().name());

    const std::size_t events_before = s.sink.events().size();
    s.send(SessionRequest::Connect{s.amp_ip()});
    await_passes(s.session());
    EXPECT_EQ(rec.count(0x021B), 1u);
    EXPECT_EQ(s.sink.events().size(), events_before);
}

TEST(SessionWorker, DropsAnAmplifierWithoutStateOnlyAfterMoreThanTwoSeconds) {
    SimSession s(101, 1, [](auto& amps) { amps[0].faults.unanswered.insert(0x1B); });
    ASSERT_TRUE(s.ready());
    s.send(SessionRequest::Connect{s.amp_ip()});
    ASSERT_TRUE(s.amp().recorder().wait_for(0x021B, 1, kPatience));
    EXPECT_EQ(s.session().registry().devices(), std::vector<std::uint32_t>{s.amp_ip()});

    s.advance(2s);
    EXPECT_EQ(s.count(kEventStatus), 0u);
    EXPECT_EQ(s.amp().recorder().count(0x0206), 0u);  // no polls while waiting

    s.advance(1ms);
    ASSERT_TRUE(s.sink.wait_for(kEventStatus, 1, kPatience));
    EXPECT_EQ(s.sink.payloads(kEventStatus)[0],
              status_text("error", s.amp_text(), "Gerät hat den Zustand nicht geliefert"));
    EXPECT_TRUE(s.session().registry().devices().empty());
    EXPECT_EQ(s.amp().recorder().count(0x021B), 1u);  // the state request is not repeated
}

TEST(SessionWorker, DropsASilentAmplifierAtThreePointFiveSeconds) {
    SimSession s(102);
    ASSERT_TRUE(s.ready());
    s.connect();
    s.amp().set_mode(amp_sim::Mode::silent);
    s.advance(3499ms);
    EXPECT_EQ(s.count(kEventStatus), 1u);
    s.advance(1ms);
    ASSERT_TRUE(s.sink.wait_for(kEventStatus, 2, kPatience));
    EXPECT_EQ(s.sink.payloads(kEventStatus)[1],
              status_text("error", s.amp_text(), "Verbindung unterbrochen"));
    EXPECT_FALSE(s.session().registry().contains(s.amp_ip()));
}

TEST(SessionWorker, PollsEveryFiftyMillisecondsWhileAnsweredAndEveryThreeHundredWhileNot) {
    SimSession s(103);
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    for (std::size_t n = 1; n <= 3; ++n) {
        s.advance(50ms);
        ASSERT_TRUE(s.sink.wait_for(kEventHeartbeat, n, kPatience)) << n;
        EXPECT_EQ(rec.count(0x0206), n);
    }
    auto faults = s.amp().faults();
    faults.unanswered.insert(0x06);  // acknowledged, never answered
    s.amp().set_faults(faults);
    s.advance(50ms);
    ASSERT_TRUE(rec.wait_for(0x0206, 4, kPatience));
    for (int i = 0; i < 5; ++i) s.advance(50ms);  // 250 ms after the unanswered poll
    EXPECT_EQ(rec.count(0x0206), 4u);
    s.advance(50ms);
    EXPECT_TRUE(rec.wait_for(0x0206, 5, kPatience));
}

TEST(SessionWorker, PacesWritesAndMergesTheSameSetting) {
    SimSession s(104);
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -3)});
    ASSERT_TRUE(rec.wait_for(0x0109, 1, kPatience));  // an idle amplifier: the first pass

    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -6)});
    s.send(SessionRequest::Write{s.amp_ip(), volume(1, -1)});
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -9)});  // replaces -6 in its place
    s.advance(24ms);
    EXPECT_EQ(rec.count(0x0109), 1u);
    s.advance(1ms);
    ASSERT_TRUE(rec.wait_for(0x0109, 2, kPatience));
    s.advance(25ms);
    ASSERT_TRUE(rec.wait_for(0x0109, 3, kPatience));
    s.advance(25ms);
    EXPECT_EQ(rec.count(0x0109), 3u);

    const auto writes = rec.messages(0x0109);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].message.channel, 0);
    EXPECT_EQ(payload_float(writes[1].message), -9.0f);
    EXPECT_EQ(writes[2].message.channel, 1);
}

TEST(SessionWorker, KeepsStoresToDifferentSlotsApart) {
    SimSession s(105);
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -3)});
    ASSERT_TRUE(rec.wait_for(0x0109, 1, kPatience));
    s.send(SessionRequest::Write{s.amp_ip(), *amp::save_slot_message(3, "Old")});
    s.send(SessionRequest::Write{s.amp_ip(), *amp::save_slot_message(5, "Five")});
    s.send(SessionRequest::Write{s.amp_ip(), *amp::save_slot_message(3, "New")});
    for (int i = 0; i < 3; ++i) s.advance(25ms);

    const auto stores = rec.messages(0x003B);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].message.payload[1], 3);
    EXPECT_EQ(amp_sim::get_text(stores[0].message.payload, 2, 32), "New");
    EXPECT_EQ(stores[1].message.payload[1], 5);
}

TEST(SessionWorker, RequestsTheStateOneSecondAfterTheLastWrite) {
    SimSession s(106);
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    s.send(SessionRequest::Write{s.amp_ip(), volume(2, -4.5f)});
    ASSERT_TRUE(rec.wait_for(0x0109, 1, kPatience));
    s.advance(600ms);
    s.send(SessionRequest::Write{s.amp_ip(), volume(2, -5.5f)});  // postpones the refresh
    ASSERT_TRUE(rec.wait_for(0x0109, 2, kPatience));
    s.advance(999ms);
    EXPECT_EQ(rec.count(0x021B), 1u);
    s.advance(1ms);
    ASSERT_TRUE(rec.wait_for(0x021B, 2, kPatience));
    ASSERT_TRUE(s.sink.wait_for(kEventState, 2, kPatience));
    auto state = s.session().registry().state(s.amp_ip());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->channels[2].volume_out_db, -5.5f);  // the amplifier applied it
}

TEST(SessionWorker, DisconnectsAndStopsWithEveryAmplifierReported) {
    SimSession s(107, 4);
    ASSERT_TRUE(s.ready());
    for (std::size_t i = 0; i < 4; ++i) s.connect(i);
    s.send(SessionRequest::Disconnect{s.amp_ip(3)});
    s.send(SessionRequest::Disconnect{test::ipv4(127, 0, 107, 99)});  // not served: ignored
    s.send(SessionRequest::Write{test::ipv4(127, 0, 107, 99), volume(0, -1)});
    ASSERT_TRUE(s.sink.wait_for(kEventStatus, 5, kPatience));
    EXPECT_EQ(s.sink.payloads(kEventStatus)[4], status_text("disconnected", s.amp_text(3)));

    s.session().stop();
    EXPECT_TRUE(s.session().finished());
    EXPECT_TRUE(s.session().registry().devices().empty());
    auto statuses = s.sink.payloads(kEventStatus);
    ASSERT_EQ(statuses.size(), 8u);
    std::vector<std::string> last(statuses.begin() + 5, statuses.end());
    EXPECT_THAT(last, ::testing::UnorderedElementsAre(status_text("disconnected", s.amp_text(0)),
                                                      status_text("disconnected", s.amp_text(1)),
                                                      status_text("disconnected", s.amp_text(2))));
    EXPECT_FALSE(s.session().send(SessionRequest::Connect{s.amp_ip()}));
}

}  // namespace
}  // namespace qor
