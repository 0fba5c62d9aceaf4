// The simulator against a raw UDP client on loopback. Every test uses its own 127.0.K.0/24
// network from the table of test networks, so the tests run in parallel beside the program's own.
#include "amp_sim/sim.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <gtest/gtest.h>
#include <thread>

#include <fmt/format.h>

#include "hex.hpp"
#include "own_net.hpp"

namespace amp_sim {
namespace {

using namespace std::chrono_literals;
using qor::test::own_net;
using qor::test::TestNet;
using ::test::hex;
using ::test::to_hex;

constexpr milliseconds kPatience = 5s;  // only bounds a failing test

// One datagram as it came off the socket, with the sender's address and port in host byte order.
struct Arrival {
    Endpoint from;
    Bytes bytes;
};

// A raw UDP peer standing in for the program.
class Client {
public:
    // Binds to port 0, so the system picks a free port, and getsockname reads it back for
    // endpoint(). Broadcast must be allowed on the socket before the search test can send to
    // 255.255.255.255. The address must be a valid dotted quad, because the parse result is used
    // unchecked.
    explicit Client(std::string_view address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(*parse_ipv4(address));
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // bind is only recorded here.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        self_ = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    }
    ~Client() { ::close(fd_); }

    Endpoint endpoint() const { return self_; }

    // Sends the bytes exactly as given, in one datagram, which lets tests send acknowledgements
    // they built themselves.
    void send_raw(ByteView datagram, Endpoint to) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to.ip);
        a.sin_port = htons(to.port);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a),
                 sizeof a);
    }

    // Every datagram of the message carries the tag, which acknowledgements copy.
    void send(const Message& message, Endpoint to, std::uint8_t tag = 0) {
        for (Bytes d : encode_datagrams(message)) {
            // Byte 9 is the last of the ten header bytes and comes back as the header's tag.
            // encode_datagrams is given no tag, so it is patched into each copy here.
            d[9] = tag;
            send_raw(d, to);
        }
    }

    // Waits at most kPatience for one datagram and returns nullopt on a timeout or a socket error.
    // The buffer is well above the 460 bytes of a full segment, so segments arrive whole.
    std::optional<Arrival> receive() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kPatience.count())) != 1) return std::nullopt;
        Bytes buffer(2000);
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&a), &length);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return Arrival{{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}, std::move(buffer)};
    }

    // Everything that arrives up to and including the acknowledgement with this tag.
    std::vector<Arrival> receive_until_ack(std::uint8_t tag) {
        std::vector<Arrival> out;
        // The patience starts anew with each datagram. When it runs out, the test is marked as
        // failed and the caller still gets what arrived so far.
        while (auto got = receive()) {
            out.push_back(*got);
            const auto h = read_header(got->bytes);
            if (h && h->ack != 0 && h->tag == tag) return out;
        }
        ADD_FAILURE() << "no acknowledgement with tag " << int(tag);
        return out;
    }

    // The next complete message, skipping acknowledgements.
    std::optional<Message> receive_message() {
        // The joiner lives for one call, so segments of an unfinished message are not carried into
        // the next call.
        Joiner joiner;
        while (auto got = receive()) {
            if (auto m = joiner.feed(got->bytes)) return m;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    Endpoint self_;
};

// Needs a valid dotted quad, since the parse result is dereferenced without a check.
Endpoint amp_at(std::string_view address) { return {*parse_ipv4(address), kAmpPort}; }

// Returns null after recording the error, so callers must stop with ASSERT_TRUE(sim) before they
// use it.
std::unique_ptr<Simulator> start(SimConfig config) {
    auto sim = Simulator::start(std::move(config));
    if (!sim) {
        ADD_FAILURE() << sim.error();
        return nullptr;
    }
    return std::move(*sim);
}

// For states that have no wait function of their own. The predicate runs at least once and then
// about every millisecond, so one with side effects, such as sending a poll, repeats them.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = SimClock::now() + kPatience;
    while (!done()) {
        if (SimClock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Sends the request (tag 1) under the faults, then, under normal switches, the marker
// (tag 2): what arrives up to the marker's ack is all the request got.
std::vector<Arrival> answer_under(Client& client, SimAmp& amp, const Faults& faults,
                                  const Message& request, const Message& marker) {
    amp.set_faults(faults);
    // Both counts are taken before sending; taken later, they could already include this request,
    // and the waits below would then look for one too many.
    const std::size_t before = amp.recorder().count(request.code);
    const std::size_t acks_before = amp.stats().acks_sent;
    client.send(request, amp_at(amp.address()), 1);
    // The request must be recorded while the faults are still in force, otherwise it could be
    // handled under the normal switches.
    EXPECT_TRUE(amp.recorder().wait_for(request.code, before + 1, kPatience));
    // A delayed ack has to leave before the marker is sent. Otherwise the marker's ack could
    // overtake it, and the late one would be missing from the result.
    if (faults.ack_delay.count() > 0) {
        EXPECT_TRUE(eventually([&] { return amp.stats().acks_sent > acks_before; }));
    }
    // The marker needs its ack to end the collection, and a fault such as silent would suppress
    // it. The marker's own reply may still wait in the socket afterwards, so callers read it
    // before their next round.
    amp.set_faults({});
    const std::size_t markers = amp.recorder().count(marker.code);
    client.send(marker, amp_at(amp.address()), 2);
    auto arrivals = client.receive_until_ack(2);
    // Handled in full before the next round computes its counts.
    EXPECT_TRUE(amp.recorder().wait_for(marker.code, markers + 1, kPatience));
    return arrivals;
}

// Keeps arrival order and duplicates, which is what the segment games change. Acks are left out
// because they carry an index too.
std::vector<std::uint8_t> segment_indices(const std::vector<Arrival>& arrivals) {
    std::vector<std::uint8_t> out;
    for (const Arrival& a : arrivals) {
        const auto h = read_header(a.bytes);
        if (h && h->ack == 0) out.push_back(h->index);
    }
    return out;
}

TEST(Sim, AnswersTheStateRequestWithAnAckThenTheDumpInSixSegments) {
    const TestNet& net = own_net();
    auto sim = start({.amps = {{.address = net.text(2)}}});
    ASSERT_TRUE(sim);
    Client client(net.text(1));
    client.send(Message{.code = 0x021B}, amp_at(net.text(2)), 5);

    auto ack = client.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->from, amp_at(net.text(2)));
    // The ack copies count 1, length 0D 00 (13) and index 1 from the request, then sets the ack
    // byte to 1 and repeats tag 5. The length is 13 for an empty payload, so a message body has 13
    // bytes besides its payload.
    EXPECT_EQ(to_hex(ack->bytes), "03 D9 00 00 01 0D 00 01 01 05");
    Joiner joiner;
    std::optional<Message> dump;
    for (int k = 1; k <= 6; ++k) {
        auto got = client.receive();
        ASSERT_TRUE(got) << k;
        // Count 6, length C2 01 = 450, index k, and zero for both ack and tag, since this is a
        // reply and not an acknowledgement.
        EXPECT_EQ(to_hex(ByteView(got->bytes).first(kHeaderBytes)),
                  fmt::format("03 D9 00 00 06 C2 01 {:02X} 00 00", k));
        // Ten header bytes and 450 of body. The six bodies make 2700 bytes, which is the payload
        // of 2687 and the 13 other bytes of the message.
        EXPECT_EQ(got->bytes.size(), 460u);
        // Holds the result of the latest feed, so it is only set after the loop if the sixth
        // segment completed the message.
        dump = joiner.feed(got->bytes);
    }
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->code, 0x021B);
    EXPECT_EQ(dump->payload.size(), 2687u);
    EXPECT_EQ(dump->payload, sim->amp(0).dump());
    EXPECT_EQ(get_text(dump->payload, 0, 32), "SimAmp-4x800-002");

    // The reply can reach the client before the test sees the record, so the list is read only
    // after this wait.
    ASSERT_TRUE(sim->amp(0).recorder().wait_for(0x021B, 1, kPatience));
    const auto received = sim->amp(0).recorder().messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].from, client.endpoint());
    EXPECT_EQ(received[0].message, Message{.code = 0x021B});
}

TEST(Sim, AppliesAWriteToTheNextDumpAndRecordsIt) {
    const TestNet& net = own_net();
    auto sim = start({.amps = {{.address = net.text(2)}}});
    ASSERT_TRUE(sim);
    Client client(net.text(1));
    const Message route{
        .code = 0x010C, .channel = 2, .sub_index = 1, .payload = hex("00 00 C0 C0 01")};
    client.send(route, amp_at(net.text(2)));
    client.send(Message{.code = 0x021B}, amp_at(net.text(2)));
    // Skips the acks of both messages; the dump is the only full message due here.
    const auto dump = client.receive_message();
    ASSERT_TRUE(dump);
    EXPECT_EQ(to_hex(ByteView(dump->payload).subspan(channel_record(2) + 29, 5)), "00 00 C0 C0 01");

    SimAmp& amp = sim->amp(0);
    ASSERT_TRUE(amp.recorder().wait_for(0x021B, 1, kPatience));
    const auto received = amp.recorder().messages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, route);
    EXPECT_LE(received[0].time, received[1].time);
    // Only the route counts as a setting; the request for the dump does not.
    EXPECT_EQ(amp.stats().settings_applied, 1u);

    // A message pushed by the test goes to the last sender.
    ASSERT_TRUE(amp.send(Message{.code = 0x0109, .channel = 1, .payload = hex("00 00 40 C0")}));
    const auto level = client.receive_message();
    ASSERT_TRUE(level);
    EXPECT_EQ(level->channel, 1);
    EXPECT_EQ(to_hex(level->payload), "00 00 40 C0");
}

TEST(Sim, SendsTheBackupOneDatagramPerAcknowledgement) {
    const TestNet& net = own_net();
    Bytes image(kImageBytes);
    // The second term shifts every 2048-byte block by one against the block before: byte 0 is 0,
    // byte 2048 is 14336 + 1, which is 1 in eight bits. A swapped or repeated packet therefore
    // shows in the comparison at the end.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
    // A short timeout makes the repeat of the first datagram come quickly.
    auto sim = start({.amps = {{.address = net.text(2), .image = image}},

                      .backup_ack_timeout = 200ms});
    ASSERT_TRUE(sim);
    Client client(net.text(1));
    client.send(Message{.code = 0x0244}, amp_at(net.text(2)));
    auto ack = client.receive();
    ASSERT_TRUE(ack && read_header(ack->bytes)->ack);

    // Unacknowledged, the first datagram comes again, and nothing else does.
    auto first = client.receive();
    auto again = client.receive();
    ASSERT_TRUE(first && again);
    // Five datagrams carry one packet: 2054 bytes of payload and 13 more make 2067, which is four
    // bodies of 450 and a last one of 267. The length field reads 0B 01 = 267 already in the first
    // datagram.
    EXPECT_EQ(to_hex(ByteView(first->bytes).first(kHeaderBytes)), "03 D9 00 00 05 0B 01 01 00 00");
    EXPECT_EQ(again->bytes, first->bytes);

    Joiner joiner;
    Bytes joined;
    std::uint16_t expected_index = 1;
    // Starts with the datagram read above, which has not been acknowledged yet; its repeat was
    // only compared and is not fed to the joiner.
    std::optional<Arrival> got = first;
    std::size_t datagrams = 0;
    while (got) {
        ++datagrams;
        // The next datagram comes only after this ack, so repeats are acknowledged as well.
        client.send_raw(*ack_for(got->bytes), amp_at(net.text(2)));
        if (auto packet = joiner.feed(got->bytes)) {
            const Bytes& p = packet->payload;
            ASSERT_EQ(p.size(), 2054u);
            EXPECT_EQ(packet->code, 0x0244);
            // The packet opens with three little-endian 16-bit values: the packet total 0x0110 =
            // 272, the index counted from 1, and the data length 0x0800 = 2048. Index 257 would
            // read 01 01.
            EXPECT_EQ(to_hex(ByteView(p).first(6)),
                      to_hex(Bytes{0x10, 0x01, static_cast<std::uint8_t>(expected_index),
                                   static_cast<std::uint8_t>(expected_index >> 8), 0x00, 0x08}));
            joined.insert(joined.end(), p.begin() + 6, p.end());
            // Compares before counting up, so the loop ends on packet 272 and does not wait for a
            // datagram that never comes.
            if (expected_index++ == 272) break;
        }
        got = client.receive();
    }
    // A lower bound and not an exact count, because a slow run can bring further repeats.
    EXPECT_GE(datagrams, 272u * 5);
    EXPECT_TRUE(joined == image);
    // The backup finishes on the simulator's side only once the last ack has arrived there, so the
    // counter may lag behind the client.
    EXPECT_TRUE(eventually([&] { return sim->amp(0).stats().backups_finished == 1; }));
    EXPECT_FALSE(sim->amp(0).backup_running());
}

TEST(Sim, BackupGamesShapeThePacketStream) {
    const TestNet& net = own_net();
    auto sim = start(
        {.amps = {
             {.address = net.text(2),
              .faults = {
                  .backup = {
                      .repeat = 2, .skip = 3, .stop_after = 5, .miscount = 4, .packets = 6}}}}});
    ASSERT_TRUE(sim);
    Client client(net.text(1));
    client.send(Message{.code = 0x0244}, amp_at(net.text(2)));
    Joiner joiner;
    std::vector<std::string> packets;
    while (packets.size() < 5) {
        auto got = client.receive();
        ASSERT_TRUE(got);
        // The ack of the request itself comes through here too and must not be acknowledged in
        // turn.
        if (read_header(got->bytes)->ack) continue;
        client.send_raw(*ack_for(got->bytes), amp_at(net.text(2)));
        if (auto m = joiner.feed(got->bytes))
            packets.push_back(to_hex(ByteView(m->payload).first(4)));
    }
    // Each entry is the packet total and the index. Packet 2 comes twice, 3 is left out, from 4 on
    // the total reads 7 instead of 6, and nothing follows 5.
    EXPECT_EQ(packets, (std::vector<std::string>{"06 00 01 00", "06 00 02 00", "06 00 02 00",
                                                 "07 00 04 00", "07 00 05 00"}));
    // The backup must end after packet 5 although its total promised more.
    EXPECT_TRUE(eventually([&] { return !sim->amp(0).backup_running(); }));
}

TEST(Sim, SearchIsAnsweredOnlyForAmplifiersOfTheSendersNetwork) {
    const TestNet& net = own_net();
    // The third amplifier lies outside the client's network and must stay quiet, which leaves two
    // replies.
    auto sim = start({.amps = {{.address = net.text(2)},
                               {.address = net.text(3), .name = "Stage-Left-4x800"},
                               {.address = net.text(2, 1)}}});
    ASSERT_TRUE(sim);
    Client client(net.text(1));
    client.send(Message{.code = 0x0200}, {0xFFFFFFFF, kAmpPort});
    // Sent after the search, so its ack closes the collection without waiting for a timeout.
    client.send(Message{.code = 0x0206}, amp_at(net.text(3)), 9);  // marks the end

    std::map<std::string, Message> replies;
    for (const Arrival& a : client.receive_until_ack(9)) {
        if (read_header(a.bytes)->ack) continue;
        // Replies come from several amplifiers and each fits into one datagram, so every datagram
        // gets a joiner of its own.
        if (auto m = Joiner().feed(a.bytes); m && m->code == 0x0200) replies[a.from.text()] = *m;
    }
    ASSERT_EQ(replies.size(), 2u);
    const Message& left = replies.at(net.text(3) + ":45455");
    ASSERT_EQ(left.payload.size(), 80u);
    EXPECT_EQ(get_text(left.payload, 0, 32), "SIM4-800");
    EXPECT_EQ(get_text(left.payload, 32, 32), "Stage-Left-4x800");
    // The first six bytes are the MAC address that mac() returns as text below.
    EXPECT_EQ(to_hex(ByteView(left.payload).subspan(64, 10)), "02 51 4D 00 CD 03 30 04 04 04");
    EXPECT_TRUE(replies.contains(net.text(2) + ":45455"));
    EXPECT_EQ(sim->amp(1).mac(), "02:51:4D:00:CD:03");

    // Searches are kept in a recorder of the simulator, apart from those of the single amplifiers.
    ASSERT_TRUE(sim->searches().wait_for(0x0200, 1, kPatience));
    EXPECT_EQ(sim->searches().messages()[0].from, client.endpoint());
}

TEST(Sim, FaultSwitchesChangeWhatAPollGets) {
    const TestNet& net = own_net();
    struct Case {
        const char* name;
        Faults faults;
        const char* seen;  // what arrives for the poll: a = its ack, h = a heartbeat, x = a bad one
    };
    // The number under unanswered is the low byte of the poll's code 0x0206. Even a silent
    // amplifier records the poll, which answer_under relies on.
    const Case cases[] = {
        {"normal", {}, "ah"},
        {"silent", {.mode = Mode::silent}, ""},
        {"acks only", {.mode = Mode::acks_only}, "a"},
        {"unanswered", {.unanswered = {0x06}}, "a"},
        {"ack dropped", {.drop_acks = 1}, "h"},
        {"every ack dropped", {.drop_all_acks = true}, "h"},
        {"ack dropped by predicate",
         {.drop_ack_if = [](const Datagram& d) { return d.bytes[9] == 1; }},
         "h"},
        {"late ack", {.ack_delay = 30ms}, "ha"},
        {"wrong sum", {.bad_sum = true}, "ax"},
    };
    auto sim = start({.amps = {{.address = net.text(2)}}});
    ASSERT_TRUE(sim);
    SimAmp& amp = sim->amp(0);
    Client client(net.text(1));
    for (const Case& c : cases) {
        const Message poll{.code = 0x0206};
        std::string seen;
        for (const Arrival& a : answer_under(client, amp, c.faults, poll, poll)) {
            const auto h = read_header(a.bytes);
            if (h->ack) {
                // Only the poll's own ack is noted; the marker's ack, with tag 2, adds nothing.
                seen += h->tag == 1 ? "a" : "";
                continue;
            }
            const auto m = decode_body(ByteView(a.bytes).subspan(kHeaderBytes));
            // A heartbeat counts as good only if its body decodes and has the full 96 bytes, so a
            // wrong sum ends up as x.
            seen += m && m->payload.size() == 96 ? 'h' : 'x';
        }
        EXPECT_EQ(seen, c.seen) << c.name;
        // Left unread, this heartbeat would be counted as an h in the next case.
        ASSERT_TRUE(client.receive_message()) << c.name;  // the heartbeat of tag 2
    }
    EXPECT_EQ(amp.faults().drop_acks, 0u);
}

TEST(Sim, AMusicSeedMovesTheHeartbeatsMetersOverItsOwnTemperatures) {
    const TestNet& net = own_net();
    auto sim = start({.amps = {{.address = net.text(2)}}, .music_seed = 11});
    ASSERT_TRUE(sim);
    SimAmp& amp = sim->amp(0);
    Bytes base = default_heartbeat();
    base[0] = 0x42;  // a temperature of its own
    amp.set_heartbeat(base);
    Client client(net.text(1));
    auto poll = [&] {
        client.send({.code = 0x0206}, amp_at(amp.address()));
        auto m = client.receive_message();
        return m ? m->payload : Bytes{};
    };
    const Bytes first = poll();
    ASSERT_EQ(first.size(), 96u);
    EXPECT_EQ(first[0], 0x42);
    EXPECT_NE(first, base);
    Bytes later;
    // Each try sends a new poll, and the loop ends with the first heartbeat that differs from the
    // first one.
    EXPECT_TRUE(eventually([&] { return (later = poll()) != first; }));
    // The volts begin at offset 20, so the bytes before them must still be those of the base,
    // including the changed one.
    EXPECT_EQ(Bytes(later.begin(), later.begin() + 20), Bytes(base.begin(), base.begin() + 20));
}

TEST(Sim, WrongLengthsAndSegmentGamesShapeTheDump) {
    const TestNet& net = own_net();
    struct Case {
        const char* name;
        Faults faults;
        std::vector<std::uint8_t> segments;
        std::size_t joined;  // payload length of the joined reply, 0 when it does not join
    };
    // The joiner needs segment 1 first and takes the others in any order, so start last never
    // joins although all six arrive. With 2686 bytes the body is 2699 long, which still takes six
    // segments, the last of them with 449 bytes.
    const Case cases[] = {
        {"plain", {}, {1, 2, 3, 4, 5, 6}, 2687},
        {"shorter", {.reply_length = {{0x1B, 2686}}}, {1, 2, 3, 4, 5, 6}, 2686},
        {"out of order", {.segments = SegmentGame::out_of_order}, {1, 6, 5, 4, 3, 2}, 2687},
        {"duplicated",
         {.segments = SegmentGame::duplicated},
         {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6},
         2687},
        {"start missing", {.segments = SegmentGame::start_missing}, {2, 3, 4, 5, 6}, 0},
        {"end missing", {.segments = SegmentGame::end_missing}, {1, 2, 3, 4, 5}, 0},
        {"start last", {.segments = SegmentGame::start_last}, {2, 3, 4, 5, 6, 1}, 0},
    };
    auto sim = start({.amps = {{.address = net.text(2)}}});
    ASSERT_TRUE(sim);
    SimAmp& amp = sim->amp(0);
    Client client(net.text(1));
    for (const Case& c : cases) {
        std::vector<Arrival> dump_part;
        for (Arrival& a : answer_under(client, amp, c.faults, Message{.code = 0x021B},
                                       Message{.code = 0x0200})) {
            // Only the dump has six segments. The acks copy the count 1 of their requests, and the
            // identification reply fits into one datagram.
            if (read_header(a.bytes)->count == 6) {
                dump_part.push_back(std::move(a));
            }
        }
        EXPECT_EQ(segment_indices(dump_part), c.segments) << c.name;
        Joiner joiner;
        std::size_t joined = 0;
        for (const Arrival& a : dump_part) {
            if (auto m = joiner.feed(a.bytes)) {
                joined = m->payload.size();
            }
        }
        EXPECT_EQ(joined, c.joined) << c.name;
        ASSERT_TRUE(client.receive_message()) << c.name;  // the identification reply
    }
}

TEST(Sim, RestoreFirAndSlotMessagesReachTheAmplifiersMemory) {
    const TestNet& net = own_net();
    auto sim = start({.amps = {{.address = net.text(2)}}});
    ASSERT_TRUE(sim);
    SimAmp& amp = sim->amp(0);
    Client client(net.text(1));
    const Endpoint to = amp_at(net.text(2));

    Bytes packet(kPacketBytes, 0xA5);
    // Total 272, index 2, length 2048. As the index counts from 1, the data belongs at image bytes
    // 2048 to 4095.
    packet[0] = 0x10, packet[1] = 0x01, packet[2] = 0x02, packet[3] = 0x00, packet[4] = 0x00,
    packet[5] = 0x08;
    client.send(Message{.code = 0x0344}, to);
    client.send(Message{.code = 0x0144, .payload = packet}, to);

    Bytes fir = neutral_fir_block();
    put_text(fir, 0, 32, "Sub");
    // Byte 40 lies behind the 32 bytes of the name, so the block differs from the neutral one in
    // its data as well as in its name.
    fir[40] = 0x3F;
    client.send(Message{.code = 0x012B, .channel = 1, .selector = 1, .payload = fir}, to);
    client.send(Message{.code = 0x022B, .channel = 1, .selector = 1}, to);
    auto block = client.receive_message();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->code, 0x022B);
    EXPECT_EQ(block->channel, 1);
    EXPECT_TRUE(block->payload == fir);
    EXPECT_TRUE(amp.fir_block(1) == fir);
    // The upload was for channel 1 and must leave channel 0 as it was.
    EXPECT_TRUE(amp.fir_block(0) == neutral_fir_block());

    Bytes save(34, 0);
    // Operation 1 saves into slot 3; the name follows from byte 2 on.
    save[0] = 1, save[1] = 3;
    put_text(save, 2, 32, "Live");
    client.send(Message{.code = 0x003B, .payload = save}, to);
    client.send(Message{.code = 0x023B, .payload = Bytes(34, 0)}, to);
    auto directory = client.receive_message();
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->payload.size(), 1280u);
    // Slot 3 starts at 3 * 32 = 96. The slot after it, at 128, must still be unused.
    EXPECT_EQ(get_text(directory->payload, 96, 32), "Live");
    EXPECT_EQ(get_text(directory->payload, 128, 32), "Null");

    Bytes recall(34, 0);
    // Operation 2 recalls slot 3. The name is left empty here, so the one in the reply comes from
    // the saved slot.
    recall[0] = 2, recall[1] = 3;
    client.send(Message{.code = 0x013B, .payload = recall}, to);
    auto scene = client.receive_message();
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->payload.size(), 34u);
    // 04, then slot 03, then "Live" in ASCII.
    EXPECT_EQ(to_hex(ByteView(scene->payload).first(6)), "04 03 4C 69 76 65");
    EXPECT_EQ(get_text(amp.dump(), kSceneOffset, 32), "Live");

    const Bytes image = amp.image();
    EXPECT_TRUE(
        std::all_of(image.begin() + 2048, image.begin() + 4096, [](auto b) { return b == 0xA5; }));
    // The bytes on both sides of the packet's range show that the write did not spill over.
    EXPECT_EQ(image[2047], 0);
    EXPECT_EQ(image[4096], 0);
    const AmpStats stats = amp.stats();
    EXPECT_EQ(stats.restore_openings, 1u);
    EXPECT_EQ(stats.restore_packets, 1u);
    EXPECT_EQ(stats.fir_uploads, 1u);
}

// What a test with a manual clock relies on before it moves the time on.
TEST(Sim, SettlesOnlyOnceEverythingSentBeforeIsHandled) {
    const TestNet& net = own_net();
    // Silent amplifiers record the polls without answering, so no unread replies pile up at the
    // client.
    auto sim = start({.amps = {{.address = net.text(2), .faults = {.mode = Mode::silent}},
                               {.address = net.text(3), .faults = {.mode = Mode::silent}}}});
    ASSERT_TRUE(sim);
    Client client(net.text(1));
    constexpr std::size_t kPolls = 150;  // more than one turn drains from a socket
    for (std::size_t i = 0; i < kPolls; ++i) {
        client.send(Message{.code = 0x0206}, amp_at(net.text(2)));
        client.send(Message{.code = 0x0206}, amp_at(net.text(3)));
    }
    // The counts below are read with no further waiting, which is the promise under test: settle
    // returns only when every poll has been handled.
    ASSERT_TRUE(sim->settle(kPatience));
    EXPECT_EQ(sim->amp(0).recorder().count(0x0206), kPolls);
    EXPECT_EQ(sim->amp(1).recorder().count(0x0206), kPolls);
    EXPECT_TRUE(sim->settle(kPatience));  // again, with nothing sent

    sim->stop();
    // After stop, settle must report failure.
    EXPECT_FALSE(sim->settle(kPatience));
}

// The switches an upload's tests use: a datagram lost on its way in, an ack held back until
// asked for, acks without count and index, and an ack of nothing sent.
TEST(Sim, LosesHoldsAndZeroesAcksOnRequestAndSendsAStrayOne) {
    const TestNet& net = own_net();
    auto sim = start({.amps = {{.address = net.text(2)}}});
    ASSERT_TRUE(sim);
    SimAmp& amp = sim->amp(0);
    Client client(net.text(1));
    const Message poll{.code = 0x0206};
    const auto tagged = [](const Datagram& d) { return d.bytes[9] == 1; };

    // The lost poll is dropped before it is recorded, so below only one datagram is listed and the
    // loss shows in the stats alone.
    amp.set_faults({.lose_if = tagged});
    client.send(poll, amp_at(amp.address()), 1);
    client.send(poll, amp_at(amp.address()), 2);
    auto first = client.receive();  // the second poll's ack: nothing came for the first
    ASSERT_TRUE(first);
    EXPECT_EQ(to_hex(first->bytes), "03 D9 00 00 01 0D 00 01 01 02");
    ASSERT_TRUE(client.receive_message());
    ASSERT_TRUE(amp.recorder().wait_for(0x0206, 1, kPatience));
    EXPECT_EQ(amp.recorder().datagrams().size(), 1u);
    EXPECT_EQ(amp.stats().datagrams_lost, 1u);

    // Replaces the whole set of faults, so nothing is lost from here on.
    amp.set_faults({.hold_ack_if = tagged, .zero_ack_fields = true});
    client.send(poll, amp_at(amp.address()), 1);
    auto heartbeat = client.receive();  // its ack is held
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(read_header(heartbeat->bytes)->ack, 0);
    EXPECT_EQ(amp.held_acks(), 1u);
    EXPECT_EQ(amp.send_held_acks(), 1u);
    EXPECT_EQ(amp.held_acks(), 0u);
    auto held = client.receive();
    ASSERT_TRUE(held);
    // Count, length and index are zero, where the ack above had 01, 0D 00 and 01; the ack byte and
    // the tag are kept.
    EXPECT_EQ(to_hex(held->bytes), "03 D9 00 00 00 00 00 00 01 01");

    ASSERT_TRUE(amp.send_stray_ack(5, 3));
    auto stray = client.receive();
    ASSERT_TRUE(stray);
    // Count 5 and index 3 as asked for, with length and tag zero. The client sent nothing in five
    // parts, so this ack matches no datagram of its own.
    EXPECT_EQ(to_hex(stray->bytes), "03 D9 00 00 05 00 00 03 01 00");
}

TEST(Sim, RefusesAddressesThatAreNotLoopbackDottedQuads) {
    auto off = Simulator::start({.amps = {{.address = "10.1.2.3"}}});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "Ungültige Adresse: 10.1.2.3");
    // Loopback, but the leading zero in the last part makes it invalid. The message repeats the
    // address as it was given.
    auto bad = Simulator::start({.amps = {{.address = "127.0.0.01"}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Ungültige Adresse: 127.0.0.01");
}

}  // namespace
}  // namespace amp_sim
