// The search end to end against simulated amplifiers: on an own socket, through a running
// session, and once over a real link between two network namespaces.
#include "network/discovery.hpp"

#include <sched.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../session/sim_session.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::ipv4;
using test::kPatience;
using test::own_net;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::UnorderedElementsAre;

using Found = Outcome<std::vector<FoundAmp>>;

// The command state as the search sees it: maybe a session, and the names learnt.
class TestHost final : public DiscoveryHost {
public:
    // The flags are tried in order, so refuse wins even when keep_reply is set. With keep_reply
    // the host claims to have taken the search but holds the reply unanswered, which leaves the
    // caller waiting. Otherwise the real session path runs, and with an empty session the search
    // falls back to its own socket.
    Outcome<bool> search_through_session(std::uint32_t local_ip, SearchReply reply) override {
        if (refuse) return std::unexpected(std::string("Sitzung nicht verfügbar"));
        if (keep_reply) {
            kept.emplace(std::move(reply));
            return true;
        }
        return search_through(*session, local_ip, std::move(reply));
    }
    Outcome<void> remember_names(const std::vector<FoundAmp>& found) override {
        for (const FoundAmp& amp : found) names[amp.ip] = amp.info.name;
        return {};
    }

    // Points at the empty member by default, so it can be dereferenced without a check. A copied
    // host would still point into the original.
    std::optional<SessionHandle>* session = &none;
    std::optional<SessionHandle> none;
    std::map<std::string, std::string> names;
    bool refuse = false;
    bool keep_reply = false;
    std::optional<SearchReply> kept;
};

// Runs discover_amps on its own thread.
std::future<Found> discover_async(TestHost& host, std::uint32_t local, Clock& clock) {
    // The host and the clock are captured by reference and must outlive the future. The future's
    // destructor waits for the thread, so a search that never ends would hang the test.
    return std::async(std::launch::async,
                      [&host, local, &clock] { return discover_amps(host, local, clock); });
}

// How many identification replies of this payload length the amplifier had acknowledged.
std::size_t identify_acks(amp_sim::SimAmp& amp, std::size_t payload_length) {
    // Acknowledgements are recognised by length alone: the acknowledged length is the payload plus
    // 13, so an 80-byte reply is looked for as 93. Datagrams without a readable header count as
    // nothing.
    std::size_t n = 0;
    for (const auto& d : amp.recorder().datagrams()) {
        const auto header = amp_sim::read_header(d.bytes);
        n += header && header->ack && header->count == 1 &&
             header->last_length == payload_length + 13;
    }
    return n;
}

// Waits until amplifiers 0 .. amps-1 have had `replies` identification replies acknowledged.
void await_answers(amp_sim::Simulator& sim, std::size_t amps, std::size_t replies = 1,
                   std::size_t payload_length = 80) {
    // Real time is used because the packets cross real sockets while the tests' manual clock
    // stands still. The one deadline covers all the amplifiers together.
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    for (std::size_t i = 0; i < amps; ++i) {
        while (identify_acks(sim.amp(i), payload_length) < replies &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        // The count must match exactly, so surplus replies fail as well. It is a running total
        // since the simulator started, and a failure here leaves only this helper, not the calling
        // test.
        ASSERT_EQ(identify_acks(sim.amp(i), payload_length), replies) << i;
    }
}

// Lets a waiting search end when a failing test leaves early.
struct EndWaitsOnExit {
    // Must be declared after the future it protects. Locals are destroyed in reverse order, so the
    // clock jumps an hour and ends the search before the future's destructor waits for the thread.
    // The other way round, an early return would block for good.
    ManualClock& clock;
    ~EndWaitsOnExit() { clock.advance(1h); }
};

std::unique_ptr<amp_sim::Simulator> start_sim(std::vector<amp_sim::AmpConfig> amps) {
    auto sim = amp_sim::Simulator::start({.amps = std::move(amps)});
    EXPECT_TRUE(sim) << (sim ? "" : sim.error());
    return sim ? std::move(*sim) : nullptr;
}

TEST(Discovery, SearchesOnAnOwnSocketAndKeepsTheFirstReplyOfEachAddress) {
    const test::TestNet& net = own_net();
    auto sim = start_sim({{.address = net.text(2), .name = "Front"},
                          {.address = net.text(3), .name = "Rear"},
                          {.address = net.text(4)}});
    ASSERT_TRUE(sim);
    sim->amp(2).set_faults({.reply_length = {{0x00, 74}}});  // too short to read: skipped
    ManualClock clock;
    TestHost host;
    auto search = discover_async(host, net.ip(1), clock);
    EndWaitsOnExit end_waits{clock};
    // Only amplifiers 0 and 1 are awaited, since the third answers with 74 bytes instead of 80.
    // The clock may move only after this, or the window could close before the replies are in.
    await_answers(*sim, 2);
    // A second reply from the same address within the window is not listed.
    amp_sim::Bytes again(80, 0);
    amp_sim::put_text(again, 32, 32, "Twice");
    // Sent by hand from amplifier 0 with a different name at offset 32. It gets acknowledged like
    // the first, but the names checked below must still say "Front".
    ASSERT_TRUE(sim->amp(0).send({.code = 0x0200, .payload = again},
                                 amp_sim::Endpoint{net.ip(1), kProgramPort}));
    await_answers(*sim, 1, 2);
    clock.advance(500ms);
    Found found = search.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(*found, UnorderedElementsAre(Field(&FoundAmp::ip, net.text(2)),
                                             Field(&FoundAmp::ip, net.text(3))));
    EXPECT_EQ(host.names,
              (std::map<std::string, std::string>{{net.text(2), "Front"}, {net.text(3), "Rear"}}));
    for (const FoundAmp& amp : *found) {
        EXPECT_EQ(amp.info.machine_name, "SIM4-800");
        EXPECT_EQ(amp.info.outputs, 4);
    }
    // The own socket is closed afterwards: the port is free again.
    EXPECT_TRUE(bind_amp_socket(net.ip(1)));
}

TEST(Discovery, NamesThePortWhenItIsTaken) {
    auto taken = UdpSocket::bind(own_net().ip(1), kProgramPort);
    ASSERT_TRUE(taken);
    TestHost host;
    // The real clock does no harm here: the bind fails at once, so no search window is waited for.
    Found found = discover_amps(host, own_net().ip(1), steady_clock());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              fmt::format("Port 45454 auf {} ist nicht frei, läuft die Original-App? (Address "
                          "already in use)",
                          own_net().text(1)));
    EXPECT_TRUE(host.names.empty());
}

TEST(Discovery, SearchesThroughTheRunningSessionAndListsServedAmplifiers) {
    test::SimSession s(own_net().k(), 2);
    ASSERT_TRUE(s.ready());
    s.connect(0);
    TestHost host;
    // The handle moves out of the fixture, so this test now owns the session and stops it itself
    // further down.
    std::optional<SessionHandle> session(std::move(s.session()));
    host.session = &session;

    auto first = discover_async(host, s.local(), s.clock);
    EndWaitsOnExit end_waits{s.clock};
    // Makes sure the first search is really under way; otherwise the two threads could start in
    // either order and it would be unclear which one replaces the other.
    await_answers(s.sim(), 2);
    auto second = discover_async(host, s.local(), s.clock);  // replaces the first search
    EndWaitsOnExit end_second{s.clock};
    // Returns although the clock hasn't moved, so it was the second search that ended this one and
    // not a timeout.
    Found dropped = first.get();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), "Suche ohne Ergebnis abgebrochen");
    await_answers(s.sim(), 2, 2);
    s.clock.advance(500ms);
    Found found = second.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(*found, UnorderedElementsAre(Field(&FoundAmp::ip, s.amp_text(0)),
                                             Field(&FoundAmp::ip, s.amp_text(1))));
    EXPECT_EQ(host.names.size(), 2u);
    EXPECT_TRUE(session->registry().contains(s.amp_ip(0)));  // still served
    session->stop();

    // A stopped session no longer serves the address: the search binds its own socket.
    auto own = discover_async(host, s.local(), s.clock);
    EndWaitsOnExit end_own{s.clock};
    // The third reply from each amplifier, as the two searches through the session have already
    // brought two.
    await_answers(s.sim(), 2, 3);
    s.clock.advance(500ms);
    Found again = own.get();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->size(), 2u);
}

TEST(Discovery, GivesUpWhenTheSessionDoesNotAnswer) {
    ManualClock clock;
    TestHost host;
    host.keep_reply = true;
    auto waiting = discover_async(host, own_net().ip(1), clock);
    EndWaitsOnExit end_waits{clock};
    // The search must already be waiting on the clock before time moves; otherwise its limit would
    // start from the later time. It then has to hold at 1499 ms and give up at 1500.
    clock.await_waiters(1);
    clock.advance(1499ms);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    Found timed_out = waiting.get();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Suche ohne Ergebnis abgebrochen");

    host.refuse = true;
    // Can run on the test's own thread, because a refusal returns without waiting.
    Found refused = discover_amps(host, own_net().ip(1), clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Sitzung nicht verfügbar");
}

// ---- Over a real link -------------------------------------------------------------------

bool run(const std::string& command) {
    // The parentheses apply the redirection to a whole chain of commands joined by &&, not just to
    // the last one.
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

TEST(Discovery, FindsAnAmplifierByBroadcastOverAVethLink) {
    // Namespace B holds the amplifier, namespace A the program; a veth pair joins them.
    // Each side is a thread of its own: a thread's network namespace is its own.
    std::promise<pid_t> b_thread;
    std::promise<void> link_ready;
    std::promise<void> search_done;
    std::shared_future<void> searched = search_done.get_future().share();
    auto amp_side = std::async(std::launch::async, [&]() -> Outcome<void> {
        if (::unshare(CLONE_NEWNET) != 0) {
            // Every way out has to fulfil its promise, here with -1 as the sign of failure, or the
            // other thread would wait for ever.
            b_thread.set_value(-1);
            return std::unexpected(std::string("unshare"));
        }
        // The thread id matters: the process id would name the main thread, which is still in the
        // original namespace, and the link would be moved there.
        b_thread.set_value(static_cast<pid_t>(::gettid()));
        link_ready.get_future().wait();
        std::unique_ptr<amp_sim::Simulator> sim;
        if (run("ip link set lo up && ip addr add 198.18.0.2/24 dev qb && ip link set qb up")) {
            auto started = amp_sim::Simulator::start(
                {.amps = {{.address = "198.18.0.2", .name = "Over the link"}},
                 .allow_non_loopback = true});
            if (started) sim = std::move(*started);
        }
        // Keeps the simulator and this thread's namespace alive until the search is over.
        searched.wait();
        if (!sim) return std::unexpected(std::string("the amplifier side did not start"));
        return {};
    });
    auto program_side = std::async(std::launch::async, [&]() -> Found {
        const pid_t b = b_thread.get_future().get();
        if (b < 0 || ::unshare(CLONE_NEWNET) != 0) {
            link_ready.set_value();
            return std::unexpected(std::string("unshare"));
        }
        // The far end is moved before it gets its address, because changing namespace clears an
        // interface's addresses. The other thread therefore configures it only after link_ready.
        const bool linked =
            run("ip link add qa type veth peer name qb") &&
            run(fmt::format("ip link set qb netns {}", b)) &&
            run("ip link set lo up && ip addr add 198.18.0.1/24 dev qa && ip link set qa up");
        link_ready.set_value();
        if (!linked) return std::unexpected(std::string("veth"));
        // The link and the amplifier's sockets come up in their own time; retry a few windows.
        Found found = std::vector<FoundAmp>{};
        for (int attempt = 0; attempt < 20 && found && found->empty(); ++attempt) {
            found = search_with_own_socket(ipv4(198, 18, 0, 1), steady_clock());
        }
        return found;
    });
    Found found = program_side.get();
    // Must come before waiting for the amplifier side, which is blocked until this is set.
    search_done.set_value();
    auto amp = amp_side.get();
    // Only a failed setup skips the test; an error from the search itself still fails it below.
    if (!found && (found.error() == "unshare" || found.error() == "veth")) {
        GTEST_SKIP() << "no network namespace with a veth pair here (needs root and ip): "
                     << found.error();
    }
    ASSERT_TRUE(amp) << amp.error();
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(*found, ElementsAre(Field(&FoundAmp::ip, "198.18.0.2")));
    if (!found->empty()) {
        EXPECT_EQ(found->front().info.name, "Over the link");
    }
}

}  // namespace
}  // namespace qor
