// A tablet's long request end to end: the remote server in front of the command executor and
// two simulated amplifiers. The tablet clones the first amplifier onto the second; while the
// upload runs it sees the upload's progress and mutes the first amplifier, whose reply comes
// before the clone's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/executor_server.hpp"
#include "../support/own_net.hpp"
#include "../support/scoped_home.hpp"
#include "amp_sim/sim.hpp"
#include "commands/dispatcher.hpp"
#include "platform/worker_pool.hpp"
#include "remote/remote_server.hpp"
#include "tablet_client.hpp"

namespace qor {
namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kRestoreOpening = 0x0344;
constexpr std::uint16_t kRestorePacket = 0x0144;
constexpr std::uint16_t kMute = 0x010A;
constexpr std::size_t kRestorePackets = 272;
constexpr auto kCloneBound = 120s;  // a safety net, not a timing assertion

double ms(Steady::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

struct Seen {
    std::string text;
    Steady::time_point at;
};

// Every message a tablet receives, with its arrival time.
class Reader {
public:
    explicit Reader(test::TabletClient& tablet) : tablet_(tablet) {}

    // Reads until a message starts with `prefix`, within the bound; that message, or none.
    const Seen* until(std::string_view prefix) {
        const auto deadline = Steady::now() + kCloneBound;
        while (Steady::now() < deadline) {
            std::string text = tablet_.receive();
            seen.push_back({std::move(text), Steady::now()});
            if (!seen.back().text.starts_with("{")) break;  // the read failed
            if (seen.back().text.starts_with(prefix)) return &seen.back();
        }
        ADD_FAILURE() << "no message starting with " << prefix
                      << "; the last: " << (seen.empty() ? "none" : seen.back().text);
        return nullptr;
    }

    bool any(std::string_view prefix) const {
        for (const Seen& message : seen) {
            if (message.text.starts_with(prefix)) return true;
        }
        return false;
    }

    std::vector<Seen> seen;

private:
    test::TabletClient& tablet_;
};

TEST(TabletDuringAClone, SeesTheProgressAndItsMuteGoesOutWhileTheUploadRuns) {
    test::ScopedHome home;
    const test::TestNet& subnet = test::own_net();
    const std::string source = subnet.text(2);
    const std::string target = subnet.text(3);
    auto sim = amp_sim::Simulator::start({.amps = {{.address = source}, {.address = target}}});
    ASSERT_TRUE(sim) << sim.error();
    WorkerPool pool;
    FanOutSink events;
    const AppHandle app{.events = events, .clock = steady_clock()};
    ActiveSession active;
    auto window = [&](const std::string& cmd, const json& args) {
        return dispatch_command(app, active, cmd, args);
    };
    auto server = bridge_events(events, test::executor_behind_server(app, active, pool));
    auto started = server->start();
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = server->port().value();

    // The window connects both amplifiers and backs up the source.
    for (const std::string& ip : {source, target}) {
        const auto connected = window("connect", {{"localIp", subnet.text(1)}, {"deviceIp", ip}});
        ASSERT_TRUE(connected) << connected.error();
    }
    // Both deliver their state; a wait that runs out reports the last reply, an error too.
    const auto deadline = Steady::now() + test::kTabletPatience;
    auto sessions = window("sessions", nullptr);
    while ((!sessions || result_tree(*sessions).size() < 2) && Steady::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        sessions = window("sessions", nullptr);
    }
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(result_tree(*sessions).size(), 2u) << "both deliver their state: " << *sessions;
    const auto backup = window("backup_amp", {{"deviceIp", source}, {"name", "Source"}});
    ASSERT_TRUE(backup) << backup.error();

    test::TabletClient tablet(port);
    ASSERT_FALSE(tablet.open_ws(port, started->key));
    Reader reader(tablet);
    ASSERT_FALSE(tablet.send(test::request_frame(
        1, "prepare_clone", {{"deviceIp", target}, {"source", "Source"}, {"name", "Before"}})));
    ASSERT_TRUE(reader.until(R"({"id":1,"ok")"));

    ASSERT_FALSE(tablet.send(test::request_frame(2, "restore_clone", {{"deviceIp", target}})));
    const Seen* progress = reader.until(R"({"event":"amp:restore")");
    ASSERT_TRUE(progress);
    const Steady::time_point progress_at = progress->at;
    ASSERT_FALSE(tablet.send(test::request_frame(
        3, "set_output_mute", {{"deviceIp", source}, {"channel", 0}, {"flag", true}})));
    const Steady::time_point mute_sent = Steady::now();
    const Seen* muted = reader.until(R"({"id":3)");
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->text, R"({"id":3,"ok":null})");
    EXPECT_FALSE(reader.any(R"({"id":2)")) << "the mute was answered after the clone";

    ASSERT_TRUE((*sim)->amp(0).recorder().wait_for(kMute, 1, test::kTabletPatience));
    EXPECT_LT((*sim)->amp(1).stats().restore_packets, kRestorePackets)
        << "the mute went out only once the upload had ended";
    const auto opening = (*sim)->amp(1).recorder().messages(kRestoreOpening);
    ASSERT_FALSE(opening.empty());
    const auto mute = (*sim)->amp(0).recorder().messages(kMute);
    std::printf(
        "progress %.0f ms after the upload's first datagram, %zu parts of the upload "
        "before the mute; the mute on the wire %.0f ms after the tablet sent it\n",
        ms(progress_at - opening.front().time),
        (*sim)->amp(1).recorder().messages(kRestorePacket).size(),
        ms(mute.front().time - mute_sent));

    // The target falls silent, so the upload gives up soon; the clone's reply keeps its id.
    (*sim)->amp(1).set_mode(amp_sim::Mode::silent);
    const Seen* cloned = reader.until(R"({"error":)");
    ASSERT_TRUE(cloned);
    EXPECT_EQ(json::parse(cloned->text)["id"], 2) << cloned->text;
    server.reset();
}

// The remembered mutes' event comes after the reply of the request that changed them, round
// after round.
TEST(TabletRequest, ItsOwnEventsComeAfterItsReply) {
    test::ScopedHome home;
    WorkerPool pool;
    FanOutSink events;
    const AppHandle app{.events = events, .clock = steady_clock()};
    ActiveSession active;
    auto server = bridge_events(events, test::executor_behind_server(app, active, pool));
    auto started = server->start();
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = server->port().value();
    test::TabletClient tablet(port);
    ASSERT_FALSE(tablet.open_ws(port, started->key));
    for (std::uint64_t round = 1; round <= 20; ++round) {
        ASSERT_FALSE(tablet.send(
            test::request_frame(round, "set_mute_saved",
                                {{"key", "a"}, {"saved", {round % 2 == 0, true, false, true}}})));
        const std::string first = tablet.receive();
        EXPECT_TRUE(first.starts_with(fmt::format(R"({{"id":{},"ok")", round)))
            << "round " << round << ": " << first;
        const std::string second = tablet.receive();
        EXPECT_TRUE(second.starts_with(R"({"event":"amp:mutes")"))
            << "round " << round << ": " << second;
    }
    server.reset();
}

// The pool refuses the next request of the lane just as the events held for the one before
// have gone out: its cancelled reply and a later event are written one after the other.
TEST(TabletRequest, ARefusedRequestAfterHeldEventsIsAnsweredAndTheEventsGoOn) {
    test::ScopedHome home;
    WorkerPool pool;
    FanOutSink events;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> refuse{false};
    RemoteApp remote{
        .assets = nullptr,
        .run_remote_request = [&](const std::string& cmd, const json& args) -> CommandResult {
            if (cmd != "hold") return args;
            holding.set_value();
            released.wait();
            return nullptr;
        },
        .post = [&](std::function<void()> job) { return !refuse && pool.post(std::move(job)); },
        .port = 0,
        .address = "127.0.0.1",
        .adapters =
            [] { return std::expected<std::vector<Adapter>, int>(std::vector<Adapter>{}); }};
    auto server = bridge_events(events, std::move(remote));
    auto started = server->start();
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = server->port().value();
    test::TabletClient tablet(port);
    ASSERT_FALSE(tablet.open_ws(port, started->key));
    ASSERT_FALSE(tablet.send(test::request_frame(1, "hold", nullptr)));
    ASSERT_EQ(holding.get_future().wait_for(test::kTabletPatience), std::future_status::ready);
    ASSERT_FALSE(tablet.send(test::request_frame(2, "echo", nullptr)));
    // Answered at once: the echo before it has been read and waits in the lane.
    ASSERT_FALSE(tablet.send("not json"));
    EXPECT_FALSE(tablet.receive().starts_with(R"({"id":)"));
    refuse = true;
    // Held while the first request runs; after its reply it stays in the write, larger than
    // the sockets take, while the next event comes.
    const std::string pad(14 << 20, 'x');
    events.emit("amp:state", fmt::format(R"({{"pad":"{}"}})", pad));
    release.set_value();
    EXPECT_EQ(tablet.receive(), R"({"id":1,"ok":null})");
    events.emit("amp:level", "{}");
    EXPECT_TRUE(tablet.receive().starts_with(R"({"event":"amp:state")"));
    const std::string cancelled = tablet.receive();
    const json reply = json::parse(cancelled, nullptr, false);
    EXPECT_TRUE(reply.is_object() && reply.value("id", 0) == 2 && reply.contains("error"))
        << "the refused request's reply: " << cancelled;
    EXPECT_EQ(tablet.receive(), R"({"event":"amp:level","payload":{}})");
    server.reset();
}

}  // namespace
}  // namespace qor
