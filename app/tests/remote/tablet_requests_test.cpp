// A tablet's requests end to end. A long one: the remote server in front of the command
// executor and two simulated amplifiers; the tablet clones the first amplifier onto the
// second, and while the upload runs it sees the upload's progress and mutes the first
// amplifier, whose reply comes before the clone's. Then, with stand-in commands, how far the
// server reads ahead of a tablet that reads nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/own_net.hpp"
#include "../support/scoped_home.hpp"
#include "amp_sim/sim.hpp"
#include "tablet_on_server.hpp"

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
    test::TabletOnServer s;
    ASSERT_EQ(s.problem, "");
    auto window = [&](const std::string& cmd, const json& args) { return s.window(cmd, args); };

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

    test::TabletClient& tablet = *s.tablet;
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
}

// The remembered mutes' event comes after the reply of the request that changed them, round
// after round.
TEST(TabletRequest, ItsOwnEventsComeAfterItsReply) {
    test::ScopedHome home;
    test::TabletOnServer s;
    ASSERT_EQ(s.problem, "");
    test::TabletClient& tablet = *s.tablet;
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
}

// The pool refuses the next request of the lane just as the events held for the one before
// have gone out: its cancelled reply and a later event are written one after the other.
TEST(TabletRequest, ARefusedRequestAfterHeldEventsIsAnsweredAndTheEventsGoOn) {
    test::ScopedHome home;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> refuse{false};
    test::TabletOnServer s([&](RemoteApp& remote) {
        remote.run_remote_request = [&](const std::string& cmd, const json& args) -> CommandResult {
            if (cmd != "hold") return args;
            holding.set_value();
            released.wait();
            return nullptr;
        };
        remote.post = [&](std::function<void()> job) {
            return !refuse && s.pool.post(std::move(job));
        };
    });
    ASSERT_EQ(s.problem, "");
    FanOutSink& events = s.events;
    test::TabletClient& tablet = *s.tablet;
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
}

// A long command decided from the parsed message, whatever its size: a backup padded past
// the size parsed on the connection's strand, and past the size of the large messages'
// turn, runs beside the tablet's short requests, and its progress reaches the tablet
// while it runs.
TEST(TabletRequest, ALongCommandInALargeMessageRunsBesideTheOthers) {
    const struct Case {
        const char* name;
        std::size_t pad;
    } cases[] = {{"past the strand's size", kParsedOnStrandBytes + 1},
                 {"past the large messages' size", kLargeMessageBytes + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedHome home;
        test::StandInCommands stand;
        test::TabletOnServer s(stand.behind());
        ASSERT_EQ(s.problem, "");
        test::TabletClient& tablet = *s.tablet;
        ASSERT_FALSE(tablet.send(test::request_frame(
            1, "backup_amp", {{"deviceIp", "127.0.0.1"}, {"pad", std::string(c.pad, ' ')}})));
        ASSERT_TRUE(test::eventually([&] { return stand.started() == 1; }));
        s.events.emit("amp:backup", R"({"n":0})");
        EXPECT_EQ(tablet.receive(), R"({"event":"amp:backup","payload":{"n":0}})")
            << "the backup's progress waited for its reply";
        ASSERT_FALSE(tablet.send(test::request_frame(2, "echo", 2)));
        EXPECT_EQ(tablet.receive(), R"({"id":2,"ok":2})") << "the echo waited for the backup";
        stand.release(1);
        EXPECT_EQ(tablet.receive(), R"({"id":1,"ok":"backup_amp"})");
    }
}

// A tablet that reads nothing has at most kMaxPendingMessages messages read whose replies
// are not yet written: of 24 long requests, 16 wait at once, and each one answered lets
// one more be read.
TEST(TabletThatDoesNotRead, HasAtMostTheLimitOfMessagesReadAhead) {
    test::ScopedHome home;
    test::StandInCommands stand;
    test::TabletOnServer s(stand.behind());
    ASSERT_EQ(s.problem, "");
    constexpr int kLimit = static_cast<int>(kMaxPendingMessages);
    constexpr int kSent = kLimit + 8;
    for (std::uint64_t id = 1; id <= kSent; ++id) {
        ASSERT_FALSE(s.tablet->send(test::request_frame(id, "backup_amp", nullptr)));
    }
    for (int answered = 0; answered < kSent; ++answered) {
        const int read = std::min(kSent, kLimit + answered);
        ASSERT_TRUE(test::eventually([&] { return stand.started() >= read; }))
            << "read " << stand.started() << " messages of " << read << " after " << answered
            << " replies";
        ASSERT_LE(stand.most_waiting(), kLimit) << "messages read ahead of their replies";
        stand.release(1);
    }
    std::set<std::string> replies;
    std::set<std::string> expected;
    for (std::uint64_t id = 1; id <= kSent; ++id) {
        replies.insert(s.tablet->receive());
        expected.insert(fmt::format(R"({{"id":{},"ok":"backup_amp"}})", id));
    }
    EXPECT_EQ(replies, expected);
}

// A tablet that reads nothing stops its own requests once more than kMaxWaitingReplyBytes
// of its replies wait. Its long requests, each answered before the next is sent, fill the
// bound; of those sent then, only the one its last read was waiting for is read; read
// then, the tablet gets every reply.
TEST(TabletThatDoesNotRead, StopsItsRequestsOnceItsRepliesFillTheirBound) {
    test::ScopedHome home;
    test::StandInCommands stand;
    stand.release(1000);
    test::TabletOnServer s(stand.behind());
    ASSERT_EQ(s.problem, "");
    test::TabletClient other(s.port);
    ASSERT_FALSE(other.open_ws(s.port, s.key));
    // A socket that holds little leaves the replies in the program.
    test::TabletClient tablet(s.port, 64 << 10);
    ASSERT_FALSE(tablet.open_ws(s.port, s.key));
    const ReplyBudget& replies = s.server->replies();
    constexpr std::size_t kReply = 1 << 20;
    constexpr std::size_t kFraming = 32;
    std::uint64_t sent = 0;
    while (replies.waiting() <= kMaxWaitingReplyBytes && sent < 16) {
        ASSERT_FALSE(tablet.send(test::request_frame(++sent, "discover", kReply)));
        ASSERT_TRUE(test::eventually([&] { return replies.added() >= sent * kReply; }))
            << "request " << sent << " never ran";
    }
    ASSERT_GT(replies.waiting(), kMaxWaitingReplyBytes) << "the replies never filled the bound";
    const int filled = static_cast<int>(sent);
    for (int i = 0; i < 8; ++i) {
        ASSERT_FALSE(tablet.send(test::request_frame(++sent, "discover", kReply)));
    }
    // A round trip of another tablet: by then the server has read what it reads ahead.
    ASSERT_FALSE(other.send(test::request_frame(1, "echo", 1)));
    ASSERT_EQ(other.receive(), R"({"id":1,"ok":1})");
    EXPECT_LE(stand.started(), filled + 1)
        << "requests read after " << filled << " replies of 1 MiB waited";
    EXPECT_LE(replies.peak(), kMaxWaitingReplyBytes + 2 * (kReply + kFraming))
        << "reply bytes that waited for the tablet";

    std::set<std::uint64_t> answered;
    for (std::uint64_t i = 1; i <= sent; ++i) {
        const json reply = json::parse(tablet.receive(), nullptr, false);
        ASSERT_TRUE(reply.is_object() && reply.value("ok", std::string()).size() == kReply)
            << "reply " << i << " of " << sent;
        answered.insert(reply["id"].get<std::uint64_t>());
    }
    EXPECT_EQ(answered.size(), sent);
}

}  // namespace
}  // namespace qor
