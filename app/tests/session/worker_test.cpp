// The session worker end to end against simulated amplifiers on loopback. The long waits
// run on the manual clock; real time only bounds a failing test.
#include "session/worker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/discovery.hpp"
#include "sim_session.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::await_passes;
using test::kPatience;
using test::own_net;
using test::SimSession;
using test::status_text;
using ::testing::HasSubstr;

// Builds a volume write for the output side, with db in decibels. The result is dereferenced right
// after the check, so callers keep to channels and levels that volume_message accepts.
amp::AmpMessage volume(std::uint8_t channel, float db) {
    auto m = amp::volume_message(channel, amp::kOutputSide, db);
    EXPECT_TRUE(m);
    return *m;
}

// Copies the first four payload bytes in host byte order; memcpy avoids an unaligned or aliased
// read. The payload must hold at least four bytes. On a little-endian host the bytes 00 00 C0 BF
// give -1.5.
float payload_float(const amp_sim::Message& m) {
    float v = 0;
    std::memcpy(&v, m.payload.data(), sizeof v);
    return v;
}

// Checks the order of events on connecting, then that a Connect for an amplifier already served
// has no effect: no second state request and no further event.
TEST(SessionWorker, ConnectsWithStateThenConnectedAndIgnoresASecondConnect) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    ASSERT_TRUE(rec.wait_for(0x031B, 1, kPatience));  // the follow-up after the first Dump

    // connect() has waited for the status and for the passes after it, so both events of the
    // handshake are in this copy. The state has to come first, so that a listener told "connected"
    // already holds the data.
    const auto events = s.sink.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "amp:state");
    EXPECT_THAT(events[0].payload,
                HasSubstr(fmt::format(R"({{"device_ip":"{}","data":{{"name":)", s.amp_text())));
    EXPECT_EQ(events[1].name, "amp:status");

    auto snapshot = s.session().registry().snapshot(s.amp_ip());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->dump, s.amp().dump());
    EXPECT_EQ(snapshot->state.name, s.amp().name());

    // A second Connect leaves no event to wait for. The passes prove that the worker has taken the
    // request in before the counts are compared.
    const std::size_t events_before = s.sink.events().size();
    s.send(SessionRequest::Connect{s.amp_ip()});
    await_passes(s.session());
    EXPECT_EQ(rec.count(0x021B), 1u);
    EXPECT_EQ(s.sink.events().size(), events_before);
}

// The amplifier never answers the state request, so the wait for the state runs out. The limit is
// strict: at 2000 ms the amplifier is still held, at 2001 ms it is dropped.
TEST(SessionWorker, DropsAnAmplifierWithoutStateOnlyAfterMoreThanTwoSeconds) {
    SimSession s(own_net().k(), 1, [](auto& amps) { amps[0].faults.unanswered.insert(0x1B); });
    ASSERT_TRUE(s.ready());
    s.send(SessionRequest::Connect{s.amp_ip()});
    ASSERT_TRUE(s.amp().recorder().wait_for(0x021B, 1, kPatience));
    // The amplifier is in the registry from the moment its state is requested, not only once the
    // state has arrived. The drop below has to take it out again.
    EXPECT_EQ(s.session().registry().devices(), std::vector<std::uint32_t>{s.amp_ip()});

    // Exactly on the limit. advance() waits for passes at the new time, so a count of zero means
    // the worker looked and decided to keep waiting.
    s.advance(2s);
    EXPECT_EQ(s.count("amp:status"), 0u);
    EXPECT_EQ(s.amp().recorder().count(0x0206), 0u);  // no polls while waiting

    s.advance(1ms);
    ASSERT_TRUE(s.sink.wait_for("amp:status", 1, kPatience));
    EXPECT_EQ(s.sink.payloads("amp:status")[0],
              status_text("error", s.amp_text(), "Gerät hat den Zustand nicht geliefert"));
    EXPECT_TRUE(s.session().registry().devices().empty());
    EXPECT_EQ(s.amp().recorder().count(0x021B), 1u);  // the state request is not repeated
}

// connect() does not move the manual clock, so the amplifier was last heard at time 0 of this
// test. Here the limit is inclusive: 3499 ms keeps it, 3500 ms drops it.
TEST(SessionWorker, DropsASilentAmplifierAtThreePointFiveSeconds) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    s.amp().set_mode(amp_sim::Mode::silent);
    s.advance(3499ms);
    // The one status is still the "connected" from the handshake.
    EXPECT_EQ(s.count("amp:status"), 1u);
    s.advance(1ms);
    ASSERT_TRUE(s.sink.wait_for("amp:status", 2, kPatience));
    EXPECT_EQ(s.sink.payloads("amp:status")[1],
              status_text("error", s.amp_text(), "Verbindung unterbrochen"));
    EXPECT_FALSE(s.session().registry().contains(s.amp_ip()));
}

// Two polling rhythms, told apart by whether the last poll was answered. While answered, three
// steps of 50 ms give three polls; after an unanswered one the next is due 300 ms later.
TEST(SessionWorker, PollsEveryFiftyMillisecondsWhileAnsweredAndEveryThreeHundredWhileNot) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    for (std::size_t n = 1; n <= 3; ++n) {
        s.advance(50ms);
        // Waiting for the heartbeat event shows that the worker has taken in the answer. Without
        // that the next step could find the poll still open and use the slow rhythm.
        ASSERT_TRUE(s.sink.wait_for("amp:heartbeat", n, kPatience)) << n;
        ASSERT_TRUE(rec.wait_for(0x0206, n, kPatience)) << n;  // recorded after its answer
        EXPECT_EQ(rec.count(0x0206), n);
    }
    auto faults = s.amp().faults();
    faults.unanswered.insert(0x06);  // acknowledged, never answered
    s.amp().set_faults(faults);
    // The third poll was answered, so the fourth still goes out after 50 ms. It is the first to
    // stay without an answer, and the 300 ms count from here.
    s.advance(50ms);
    ASSERT_TRUE(rec.wait_for(0x0206, 4, kPatience));
    // Small steps give the worker a turn at each time where the fast rhythm would poll. 250 ms in,
    // the count must still be 4; the next 50 ms make 300 and bring the fifth poll.
    for (int i = 0; i < 5; ++i) s.advance(50ms);  // 250 ms after the unanswered poll
    EXPECT_EQ(rec.count(0x0206), 4u);
    s.advance(50ms);
    EXPECT_TRUE(rec.wait_for(0x0206, 5, kPatience));
}

// Writes to one amplifier are at least 25 ms apart, and a queued write is replaced by a later one
// for the same setting. The queue -6 on channel 0, -1 on channel 1, -9 on channel 0 becomes -9 on
// channel 0, then -1 on channel 1.
TEST(SessionWorker, PacesWritesAndMergesTheSameSetting) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    // This write goes out at once and starts the 25 ms gap. The gap keeps the next three in the
    // queue, where they can merge.
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -3)});
    ASSERT_TRUE(rec.wait_for(0x0109, 1, kPatience));  // an idle amplifier: the first pass

    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -6)});
    s.send(SessionRequest::Write{s.amp_ip(), volume(1, -1)});
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -9)});  // replaces -6 in its place
    await_passes(s.session());  // all three queued before the clock moves
    // 24 ms after the first write nothing may follow; the next millisecond completes the gap and
    // releases the second.
    s.advance(24ms);
    EXPECT_EQ(rec.count(0x0109), 1u);
    s.advance(1ms);
    ASSERT_TRUE(rec.wait_for(0x0109, 2, kPatience));
    s.advance(25ms);
    ASSERT_TRUE(rec.wait_for(0x0109, 3, kPatience));
    // One gap more than the two merged writes need. Had -6 stayed in the queue beside -9, it would
    // appear now as a fourth write.
    s.advance(25ms);
    EXPECT_EQ(rec.count(0x0109), 3u);

    const auto writes = rec.messages(0x0109);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].message.channel, 0);
    EXPECT_EQ(payload_float(writes[1].message), -9.0f);
    EXPECT_EQ(writes[2].message.channel, 1);
}

// Stores carry the same code but merge only when their slot is the same too. "Old" and "New" both
// go to slot 3, so "New" takes the first place and the store to slot 5 stays second.
TEST(SessionWorker, KeepsStoresToDifferentSlotsApart) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    // Opens the write gap, so that the three stores wait together instead of the first leaving at
    // once.
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -3)});
    ASSERT_TRUE(rec.wait_for(0x0109, 1, kPatience));
    s.send(SessionRequest::Write{s.amp_ip(), *amp::save_slot_message(3, "Old")});
    s.send(SessionRequest::Write{s.amp_ip(), *amp::save_slot_message(5, "Five")});
    s.send(SessionRequest::Write{s.amp_ip(), *amp::save_slot_message(3, "New")});
    await_passes(s.session());  // all three queued before the clock moves
    // Three gaps for two expected stores, so that an unmerged "Old" would have had time to go out
    // and raise the count to 3.
    for (int i = 0; i < 3; ++i) s.advance(25ms);

    ASSERT_TRUE(rec.wait_for(0x003B, 2, kPatience));
    const auto stores = rec.messages(0x003B);
    ASSERT_EQ(stores.size(), 2u);
    // The slot number is in payload byte 1 and the name in the 32 bytes from offset 2.
    EXPECT_EQ(stores[0].message.payload[1], 3);
    EXPECT_EQ(amp_sim::get_text(stores[0].message.payload, 2, 32), "New");
    EXPECT_EQ(stores[1].message.payload[1], 5);
}

// Each write restarts the one second wait. With writes at 0 and 600 ms the refresh is due at 1600
// ms, not at 1000 ms.
TEST(SessionWorker, RequestsTheStateOneSecondAfterTheLastWrite) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    auto& rec = s.amp().recorder();
    s.send(SessionRequest::Write{s.amp_ip(), volume(2, -4.5f)});
    ASSERT_TRUE(rec.wait_for(0x0109, 1, kPatience));
    s.advance(600ms);
    s.send(SessionRequest::Write{s.amp_ip(), volume(2, -5.5f)});  // postpones the refresh
    ASSERT_TRUE(rec.wait_for(0x0109, 2, kPatience));
    // Reaches 1599 ms. A refresh still tied to the first write would have been due at 1000 ms and
    // would show here as a second state request; the one counted is from connecting.
    s.advance(999ms);
    EXPECT_EQ(rec.count(0x021B), 1u);
    s.advance(1ms);
    ASSERT_TRUE(rec.wait_for(0x021B, 2, kPatience));
    ASSERT_TRUE(s.sink.wait_for("amp:state", 2, kPatience));
    auto state = s.session().registry().state(s.amp_ip());
    ASSERT_TRUE(state);
    // The value comes from the refreshed Dump, so it went to the amplifier and back. -5.5 is exact
    // in binary, so comparing for equality is sound.
    EXPECT_EQ(state->channels[2].volume_out_db, -5.5f);  // the amplifier applied it
}

// Their Dumps arrive in one burst, which the socket's receive buffer holds until the
// worker takes it in, one datagram a turn.
TEST(SessionWorker, ConnectsSixtyFourAmplifiersAtOnce) {
    constexpr std::size_t kAmps = 64;
    // About 64 times 6 Dump datagrams and an acknowledgement, as the kernel counts them.
    constexpr std::size_t kWholeBurst = 1024 * 1024;
    // Asks the system what it really grants, through a socket that closes again at the end of the
    // statement. Address 250 is clear of the amplifiers, which take 2 to 65.
    const std::size_t granted = bind_amp_socket(own_net().ip(250))->receive_buffer();
    RecordProperty("receive_buffer", std::to_string(granted));
    // 64 times 7 datagrams make 448, which leaves about 2340 bytes of buffer for each. With less,
    // the kernel may drop parts of the burst and the test would measure the system's setting, not
    // the worker.
    if (granted < kWholeBurst) {
        GTEST_SKIP() << "the system grants a receive buffer of " << granted
                     << " bytes, too little for 64 Dumps at once (net.core.rmem_max)";
    }
    SimSession s(own_net().k(), kAmps);
    ASSERT_TRUE(s.ready());
    // Sends the requests without waiting in between, unlike connect(), so that the Dumps overlap.
    for (std::size_t i = 0; i < kAmps; ++i) s.send(SessionRequest::Connect{s.amp_ip(i)});
    ASSERT_TRUE(s.sink.wait_for("amp:status", kAmps, kPatience))
        << s.count("amp:status") << " of " << kAmps << " answered";
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kAmps; ++i)
        expected.push_back(status_text("connected", s.amp_text(i)));
    // The amplifiers answer independently, so the order of the statuses is not fixed.
    EXPECT_THAT(s.sink.payloads("amp:status"), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(s.session().registry().devices().size(), kAmps);
}

// Counts the statuses through a whole life: four "connected", one "disconnected" on request and
// three more from stop(), eight together.
TEST(SessionWorker, DisconnectsAndStopsWithEveryAmplifierReported) {
    SimSession s(own_net().k(), 4);
    ASSERT_TRUE(s.ready());
    for (std::size_t i = 0; i < 4; ++i) s.connect(i);
    s.send(SessionRequest::Disconnect{s.amp_ip(3)});
    // Neither this nor the write below may produce a status or stop the worker. Otherwise the
    // fifth status would not be the one for amplifier 3.
    s.send(SessionRequest::Disconnect{own_net().ip(99)});  // not served: ignored
    s.send(SessionRequest::Write{own_net().ip(99), volume(0, -1)});
    ASSERT_TRUE(s.sink.wait_for("amp:status", 5, kPatience));
    EXPECT_EQ(s.sink.payloads("amp:status")[4], status_text("disconnected", s.amp_text(3)));

    // stop() reports the three amplifiers still connected and empties the registry before it
    // returns, so no waiting is needed below. The destructor of SimSession calls it again, so it
    // has to bear a second call.
    s.session().stop();
    EXPECT_TRUE(s.session().finished());
    EXPECT_TRUE(s.session().registry().devices().empty());
    auto statuses = s.sink.payloads("amp:status");
    ASSERT_EQ(statuses.size(), 8u);
    std::vector<std::string> last(statuses.begin() + 5, statuses.end());
    EXPECT_THAT(last, ::testing::UnorderedElementsAre(status_text("disconnected", s.amp_text(0)),
                                                      status_text("disconnected", s.amp_text(1)),
                                                      status_text("disconnected", s.amp_text(2))));
    // A stopped session refuses requests by returning false.
    EXPECT_FALSE(s.session().send(SessionRequest::Connect{s.amp_ip()}));
}

// The acknowledgement depends on neither the sender being served nor the body sum being right.
// Only the datagram with the wrong sum leaves a line on stderr.
TEST(SessionWorker, AcknowledgesStrangersAndReportsDatagramsThatDoNotJoin) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    test::RawPeer stranger(own_net().ip(9));
    testing::internal::CaptureStderr();

    stranger.send(s.local(), amp::Bytes{0x03, 0xD9});  // too short: dropped silently
    amp::AmpMessage level;
    level.code = 0x0109;
    level.payload = {0, 0, 0x80, 0x3F};
    auto datagram = *amp::encode_datagram(level);
    stranger.send(s.local(), datagram);  // not served: acknowledged, content ignored
    // The first answer the stranger gets belongs to the second datagram, which shows that the
    // two-byte one was not acknowledged.
    auto ack = stranger.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, *amp::build_ack(datagram));

    datagram.back() ^= 1;  // wrong body sum
    stranger.send(s.local(), datagram);
    ASSERT_TRUE(stranger.receive());
    // The acknowledgement alone does not prove that the line has been written; the finished passes
    // do.
    await_passes(s.session());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Paket verworfen: Trailer stimmt nicht\n");
    EXPECT_EQ(s.count("amp:level"), 0u);
}

// Of 50 refusals within one second of manual time, the first 5 are written in full and the other
// 45 are summed up in one line once the second is over.
TEST(SessionWorker, AFloodOfRefusedDatagramsWritesAFewLinesAndTheirCount) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    test::RawPeer stranger(own_net().ip(9));
    amp::AmpMessage level;
    level.code = 0x0109;
    level.payload = {0, 0, 0x80, 0x3F};
    auto datagram = *amp::encode_datagram(level);
    datagram.back() ^= 1;  // wrong body sum
    testing::internal::CaptureStderr();
    // The clock stands still here, so the 50 refusals fall at one and the same time. Waiting for
    // each acknowledgement keeps the socket buffer from overflowing, which would make the count of
    // 45 wrong.
    for (int i = 0; i < 50; ++i) {
        stranger.send(s.local(), datagram);
        ASSERT_TRUE(stranger.receive());  // its acknowledgement
    }
    // One millisecond before the second is over the summary must not be there yet.
    s.advance(999ms);
    std::string lines;
    for (int i = 0; i < 5; ++i) lines += "Paket verworfen: Trailer stimmt nicht\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), lines);

    // Reading the captured text ended the capture, so the summary needs a new one, begun before
    // the clock moves.
    testing::internal::CaptureStderr();
    s.advance(1ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format(
                  "Paket verworfen: 45 weitere von {} ausgelassen, zuletzt: Trailer stimmt nicht\n",
                  own_net().text(9)));
}

// A UDP datagram from source port 0, which cannot be answered; needs a raw socket.
bool send_from_port_zero(std::uint32_t to, amp::ByteView payload) {
    // Opening a raw socket needs a privilege. The false result lets the caller skip the test
    // instead of failing it.
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    if (fd < 0) return false;
    // The UDP header, eight bytes in network order: source port 0, destination port, length and
    // checksum. The length includes the header, so 16 bytes of payload give 24. A checksum of 0
    // means none under IPv4. The kernel adds the IP header.
    amp::Bytes udp{0,
                   0,
                   static_cast<std::uint8_t>(kProgramPort >> 8),
                   static_cast<std::uint8_t>(kProgramPort & 0xFF),
                   static_cast<std::uint8_t>((payload.size() + 8) >> 8),
                   static_cast<std::uint8_t>((payload.size() + 8) & 0xFF),
                   0,
                   0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(to);
    // The address carries no port, because on a raw socket the destination port is the one in the
    // header built above.
    const bool sent = ::sendto(fd, udp.data(), udp.size(), 0,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address) > 0;
    ::close(fd);
    return sent;
}

// Sending to port 0 fails with EINVAL, whose text ends up in the line on stderr. The error costs
// this one datagram, not the worker or the amplifier it serves.
TEST(SessionWorker, DropsADatagramWhoseAcknowledgementCannotBeSentAndGoesOn) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    amp::AmpMessage level;
    level.code = 0x0109;
    level.payload = {0, 0, 0x80, 0x3F};
    testing::internal::CaptureStderr();
    if (!send_from_port_zero(s.local(), *amp::encode_datagram(level))) {
        // Ends the capture before leaving, so that it does not stay open into the next test.
        testing::internal::GetCapturedStderr();
        GTEST_SKIP() << "no raw socket here (needs CAP_NET_RAW)";
    }
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    std::string err;
    // The sender gets no acknowledgement to wait for, so the test looks for the line itself.
    // Looking ends the capture, hence the restart while nothing has come.
    while (err.empty() && std::chrono::steady_clock::now() < limit) {
        await_passes(s.session());
        err = testing::internal::GetCapturedStderr();
        if (err.empty()) testing::internal::CaptureStderr();
    }
    EXPECT_EQ(err, "Paket verworfen: Invalid argument\n");
    EXPECT_FALSE(s.session().finished());
    s.advance(50ms);  // still served
    EXPECT_TRUE(s.sink.wait_for("amp:heartbeat", 1, kPatience));
    EXPECT_EQ(s.count("amp:status"), 1u);
}

// The handler has nothing to do but exist: the default action of SIGUSR1 would end the process,
// while a handler merely interrupts the blocking call.
extern "C" void ignore_signal(int) {}

// A signal that interrupts the worker's wait must not count as a socket failure. The session keeps
// running, still writes and loses no amplifier.
TEST(SessionWorker, CountsASignalDuringTheWaitAsNothingReceived) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    struct sigaction action{};
    action.sa_handler = ignore_signal;  // no SA_RESTART: poll() and recvfrom() see EINTR
    struct sigaction before{};
    // Handlers belong to the whole process, so the previous one is kept and put back at the end.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    s.connect();
    // 200 signals at least 100 us apart cover 20 ms or more, so that many meet the worker while it
    // waits.
    for (int i = 0; i < 200; ++i) {
        ::pthread_kill(s.session().native_thread(), SIGUSR1);
        std::this_thread::sleep_for(100us);
    }
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -2)});
    EXPECT_TRUE(s.amp().recorder().wait_for(0x0109, 1, kPatience));
    EXPECT_FALSE(s.session().finished());
    EXPECT_EQ(s.count("amp:status"), 1u);
    ::sigaction(SIGUSR1, &before, nullptr);
}

// Writes and polls must go out while datagrams keep arriving, not after the stream dries up. Both
// are therefore accepted only if seen before the flood has ended.
TEST(SessionWorker, SupervisesEveryFiveMillisecondsUnderAStreamThatEndsEveryTurn) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    // A stranger floods the socket with datagrams that each end the turn at once.
    std::atomic<bool> flooding = true;
    // Set by the flood thread when it ends, by request or after its 10 s limit. From then on an
    // arriving message proves nothing.
    std::atomic<bool> flood_over = false;
    std::thread flood([&] {
        test::RawPeer stranger(own_net().ip(9));
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (flooding && std::chrono::steady_clock::now() < limit) {
            for (int i = 0; i < 100; ++i) stranger.send(s.local(), amp::Bytes{0x03, 0xD9});
        }
        flood_over = true;
    });
    // Gives the flood time to get going before the write is queued.
    std::this_thread::sleep_for(20ms);
    s.send(SessionRequest::Write{s.amp_ip(), volume(0, -2)});
    // Time moves on in 5 ms steps while the flood lasts; each step allows one pass.
    auto arrives = [&](std::uint16_t code) {
        // Up to 2000 steps of 5 ms, 10 s of manual time. The first poll is due after 50 ms, ten
        // steps in.
        for (int step = 0; step < 2000 && !flood_over; ++step) {
            // Reads the flag again after the count, so a message that arrived as the flood ended
            // is not taken as a success.
            if (s.amp().recorder().count(code) > 0) return !flood_over.load();
            s.clock.advance(5ms);
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    const bool written = arrives(0x0109);
    const bool polled = arrives(0x0206);
    flooding = false;
    // Joined before the expectations and before the session goes away, since the thread uses it
    // and destroying a joinable std::thread ends the process.
    flood.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(polled);
}

// Replies are matched to the reads in the order these were sent, here channels 2 and 1. The
// amplifier does not answer reads itself, so the test chooses what comes back.
TEST(SessionWorker, GivesAFirBlockTheChannelOfTheOldestRead) {
    SimSession s(own_net().k(), 1, [](auto& amps) { amps[0].faults.unanswered.insert(0x2B); });
    ASSERT_TRUE(s.ready());
    s.connect();
    amp::AmpMessage read;
    read.code = 0x022B;
    read.channel = 2;
    read.selector = 1;
    s.send(SessionRequest::Write{s.amp_ip(), read});
    ASSERT_TRUE(s.amp().recorder().wait_for(0x022B, 1, kPatience));
    read.channel = 1;
    // Passes the write gap, without which the second read would stay in the queue.
    s.advance(25ms);
    s.send(SessionRequest::Write{s.amp_ip(), read});
    ASSERT_TRUE(s.amp().recorder().wait_for(0x022B, 2, kPatience));

    testing::internal::CaptureStderr();
    auto block = s.amp().fir_block(0);
    const auto reply = [&](std::uint8_t channel, amp::Bytes payload) {
        ASSERT_TRUE(s.amp().send(
            {.code = 0x022B, .channel = channel, .selector = 1, .payload = std::move(payload)}));
    };
    // Carries channel 0 but must be reported as channel 2, the oldest read. The reply of 100 bytes
    // is refused and still takes the read of channel 1 with it, so the third finds none and keeps
    // its own channel 3.
    reply(0, block);               // answers the read of channel 2
    reply(0, amp::Bytes(100, 0));  // uses up the read of channel 1
    reply(3, block);               // no read waiting: its own channel
    // Three replies give two events, because the refused one goes to stderr.
    ASSERT_TRUE(s.sink.wait_for("amp:fir", 2, kPatience));
    await_passes(s.session());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FIR: FIR: length 100 is not supported\n");
    const auto firs = s.sink.payloads("amp:fir");
    ASSERT_EQ(firs.size(), 2u);
    const std::string head = fmt::format(R"({{"device_ip":"{}","data":{{"channel":)", s.amp_text());
    EXPECT_THAT(firs[0], testing::StartsWith(head + R"(2,"name":"---","taps":[1.0,0.0,)"));
    EXPECT_THAT(firs[1], testing::StartsWith(head + "3,"));
}

TEST(SessionWorker, ReportsScenesSlotsAndLevels) {
    SimSession s(own_net().k(), 1, [](auto& amps) {
        amps[0].image = amp_sim::default_image();
        // Names lie 32 bytes apart, so slot 4 starts at 0x7000 + 128 = 0x7080. The quotation marks
        // in the name test the escaping in the JSON payloads.
        amp_sim::put_text(*amps[0].image, 0x7000 + 32 * 4, 32, "Hall \"A\"");
        amps[0].faults.reply_length[0x06] = 94;
    });
    ASSERT_TRUE(s.ready());
    s.connect();
    testing::internal::CaptureStderr();
    s.send(SessionRequest::Write{s.amp_ip(), *amp::recall_slot_message(4)});
    ASSERT_TRUE(s.sink.wait_for("amp:scene", 1, kPatience));
    EXPECT_EQ(s.sink.payloads("amp:scene")[0],
              fmt::format(R"({{"device_ip":"{}","data":"Hall \"A\""}})", s.amp_text()));
    EXPECT_EQ(s.session().registry().state(s.amp_ip())->scene, "Hall \"A\"");

    s.advance(25ms);
    s.send(SessionRequest::Write{s.amp_ip(), amp::slot_names_request()});
    ASSERT_TRUE(s.sink.wait_for("amp:slots", 1, kPatience));
    EXPECT_THAT(
        s.sink.payloads("amp:slots")[0],
        testing::StartsWith(fmt::format(
            R"({{"device_ip":"{}","data":["Null","Null","Null","Null","Hall \"A\"","Null",)",
            s.amp_text())));

    // Sent without a request; the four bytes are -1.5 as a little-endian float.
    ASSERT_TRUE(s.amp().send({.code = 0x0209, .channel = 3, .payload = {0, 0, 0xC0, 0xBF}}));
    ASSERT_TRUE(s.sink.wait_for("amp:level", 1, kPatience));
    EXPECT_EQ(
        s.sink.payloads("amp:level")[0],
        fmt::format(R"({{"device_ip":"{}","data":{{"channel":3,"db":-1.5}}}})", s.amp_text()));

    s.advance(50ms);  // a poll, answered with a heartbeat of a length no amplifier sends
    ASSERT_TRUE(s.amp().recorder().wait_for(0x0206, 1, kPatience));
    await_passes(s.session());
    // The capture began before the scene was recalled, so this also shows that scene, slots and
    // level caused no complaint.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Heartbeat: length 94 is not supported\n");
    EXPECT_EQ(s.count("amp:heartbeat"), 0u);
}

// A Dump that cannot be read and a state event that cannot be delivered end the same way: an error
// status with the text of the failure, and no entry left in the registry.
TEST(SessionWorker, DropsAnAmplifierWhoseStateCannotBeUsed) {
    struct Case {
        const char* name;
        std::size_t dump_length;  // 0: as it should be
        std::string refuse;       // an event the shell refuses
        std::string text;
    };
    const Case cases[] = {
        {"Dump of a wrong length", 2686, "", "Dump: length 2686 is not supported"},
        {"state refused by the shell", 0, "amp:state", "Fenster geschlossen"},
    };
    std::size_t subnet = 0;
    // Each case takes a network of its own through subnet, so that its addresses do not meet those
    // of the case before.
    for (const Case& c : cases) {
        SimSession s(
            own_net().k(subnet++), 1,
            [&](auto& amps) {
                // A length of 0 leaves the configuration alone, so the second case gets a proper
                // Dump and fails at the sink. That sink refuses "amp:state" alone, which lets the
                // error status through.
                if (c.dump_length) amps[0].faults.reply_length[0x1B] = c.dump_length;
            },
            c.refuse);
        ASSERT_TRUE(s.ready()) << c.name;
        s.send(SessionRequest::Connect{s.amp_ip()});
        ASSERT_TRUE(s.sink.wait_for("amp:status", 1, kPatience)) << c.name;
        EXPECT_EQ(s.sink.payloads("amp:status")[0], status_text("error", s.amp_text(), c.text))
            << c.name;
        EXPECT_TRUE(s.session().registry().devices().empty()) << c.name;
    }
}

}  // namespace

// The one way to a broken registry: an exception inside its lock.
struct test::RegistryFaults {
    // The test goes on after this call, so with() has to keep the exception in and report it in
    // its result, which is dropped here.
    static void break_lock(AmpRegistry& registry) {
        (void)registry.map_.with([](AmpRegistry::Map&) { throw std::runtime_error("broken"); });
    }
};

namespace {

// The registry is broken before the amplifier connects. State and status are still reported, while
// the registry answers as if empty, so the worker must not rest its own supervision on it.
TEST(SessionWorker, GoesOnWithABrokenRegistry) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    test::RegistryFaults::break_lock(s.session().registry());
    s.connect();
    EXPECT_EQ(s.count("amp:state"), 1u);
    EXPECT_TRUE(s.session().registry().devices().empty());
    EXPECT_FALSE(s.session().registry().snapshot(s.amp_ip()));
}

// Reordered segments still make a complete Dump, so amplifier 0 connects. Without its first
// segment the Dump of amplifier 1 never completes, and the two second limit ends the wait.
TEST(SessionWorker, JoinsSegmentsInAnyOrder) {
    SimSession s(own_net().k(), 2, [](auto& amps) {
        amps[0].faults.segments = amp_sim::SegmentGame::out_of_order;
        amps[1].faults.segments = amp_sim::SegmentGame::start_missing;
    });
    ASSERT_TRUE(s.ready());
    s.connect(0);
    // Begun after amplifier 0 has connected, so the text below comes from the broken Dump of
    // amplifier 1.
    testing::internal::CaptureStderr();
    s.send(SessionRequest::Connect{s.amp_ip(1)});
    ASSERT_TRUE(s.amp(1).recorder().wait_for(0x021B, 1, kPatience));
    // Past the limit for the missing state, yet short of the 3.5 s after which silence would drop
    // amplifier 0. The second status is therefore the one of amplifier 1.
    s.advance(2001ms);
    ASSERT_TRUE(s.sink.wait_for("amp:status", 2, kPatience))
        << testing::PrintToString(s.sink.payloads("amp:status")) << " "
        << s.session().registry().devices().size() << " " << s.amp(1).recorder().count(0x021B);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("Paket verworfen: Segment 2 ohne Anfang\n"));
    EXPECT_EQ(s.sink.payloads("amp:status")[1],
              status_text("error", s.amp_text(1), "Gerät hat den Zustand nicht geliefert"));
}

// Something heard at 3.4 s either restarts the 3.5 s of silence or does not. At 3.5 s a renewed
// amplifier was heard 100 ms ago and stays; the others have reached the limit and are dropped.
TEST(SessionWorker, RenewsLastSeenOnlyByAcknowledgementsAndCompleteReplies) {
    struct Case {
        const char* name;
        std::function<void(SimSession&)> hear;  // what the amplifier sends at 3.4 s
        bool renews;
    };
    // Makes an action that sends one complete message. Code and payload are captured by value,
    // because the action runs after this call has returned.
    const auto send_message = [](std::uint16_t code, amp_sim::Bytes payload) {
        return [code, payload](SimSession& s) {
            ASSERT_TRUE(s.amp().send({.code = code, .payload = payload}));
        };
    };
    const Case cases[] = {
        {"an acknowledgement",
         [](SimSession& s) {
             ASSERT_TRUE(s.amp().send_raw(amp_sim::Bytes{0x03, 0xD9, 0, 0, 1, 13, 0, 1, 1, 0}));
         },
         true},
        {"a level reply", send_message(0x0209, {0, 0, 0, 0}), true},
        {"an identification reply", send_message(0x0200, amp_sim::Bytes(80, 0)), false},
        {"the first segment of a Dump",
         [](SimSession& s) {
             // Splits a whole Dump into its datagrams and sends the first one, so the reply stays
             // incomplete and must not count as a sign of life.
             auto datagrams =
                 amp_sim::encode_datagrams({.code = 0x021B, .payload = s.amp().dump()});
             ASSERT_TRUE(s.amp().send_raw(datagrams.front()));
         },
         false},
    };
    std::size_t subnet = 0;
    for (const Case& c : cases) {
        SimSession s(own_net().k(subnet++));
        ASSERT_TRUE(s.ready()) << c.name;
        s.connect();
        // Stops the amplifier's own answers, which would renew it too. What the test sends through
        // send() and send_raw() still goes out.
        s.amp().set_mode(amp_sim::Mode::silent);
        s.advance(3400ms);
        c.hear(s);
        await_passes(s.session());  // taken in before the clock moves on
        s.advance(100ms);
        if (c.renews) {
            // advance() has waited for passes at 3.5 s, so a drop would already have raised this
            // count to 2.
            EXPECT_EQ(s.count("amp:status"), 1u) << c.name;
        } else {
            EXPECT_TRUE(s.sink.wait_for("amp:status", 2, kPatience)) << c.name;
        }
    }
}

}  // namespace
}  // namespace qor
