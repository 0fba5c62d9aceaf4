/*
 * Drives real UDP sockets on addresses of the test's own subnet, covering binding, single and
 * batched transfer, waking a blocked receive, and ownership of the port. Most tests use a fixture
 * with two sockets that share a port number but not an address, so either one can be the sender. A
 * receive has three outcomes the tests keep apart: an error, success with an empty optional when
 * nothing came, and success with a datagram.
 */
#include "network/udp_socket.hpp"

#include <array>
#include <chrono>
#include <future>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/own_net.hpp"
#include "platform/wakeup.hpp"

namespace qor {
namespace {

using test::own_net;

// The program's port, each socket on its own address of the test's subnet (the amplifiers'
// port is shared with the simulators' search listeners, which take every address).
constexpr std::uint16_t kPort = 45454;

TEST(Ipv4Text, IsDottedWithoutLeadingZeros) {
    struct Case {
        std::uint32_t ip;
        const char* text;
    };
    // The value is read from its top byte down: 0xC0A80114 splits into C0, A8, 01 and 14, giving
    // 192.168.1.20.
    const Case cases[] = {
        {0xC0A80114, "192.168.1.20"},    {0xA9FE0A05, "169.254.10.5"}, {0x00000000, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"}, {0x0A000009, "10.0.0.9"},
    };
    for (const Case& c : cases) EXPECT_EQ(ipv4_text(c.ip), c.text) << c.text;
}

TEST(UdpSocket, BindingATakenPortFailsWithThePortText) {
    // Must stay alive through the second bind, since the port is taken only while this socket
    // exists.
    auto first = UdpSocket::bind(own_net().ip(1), kPort);
    ASSERT_TRUE(first) << first.error();
    auto second = UdpSocket::bind(own_net().ip(1), kPort);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), fmt::format("Port 45454 auf {} ist nicht frei, läuft die "
                                          "Original-App? (Address already in use)",
                                          own_net().text(1)));
    // The same text built directly, which shows that the system's reason is passed through and not
    // fixed to the one above.
    EXPECT_EQ(bind_error_text(45454, 0xC0A80114, "Permission denied"),
              "Port 45454 auf 192.168.1.20 ist nicht frei, läuft die Original-App? "
              "(Permission denied)");
}

TEST(UdpSocket, BindingAnAddressThatIsNotOursFails) {
    // The kernel refuses an address that no local interface has, whatever the port. The text then
    // shows the requested port, 0.
    auto socket = UdpSocket::bind(0xC0000201, 0);  // 192.0.2.1, a documentation address
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(),
              "Port 0 auf 192.0.2.1 ist nicht frei, läuft die Original-App? "
              "(Cannot assign requested address)");
}

// The program's socket and an amplifier's, both on the program's port.
class UdpSocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
        // amp and app without checking them again.
        ASSERT_TRUE(amp) << amp.error();
        ASSERT_TRUE(app) << app.error();
    }

    // The addresses must be declared before the sockets: members are initialised in declaration
    // order, and the binds read them.
    const std::uint32_t app_ip = own_net().ip(1);
    const std::uint32_t amp_ip = own_net().ip(2);
    // Both sockets can hold kPort at once because each binds its own address.
    Outcome<UdpSocket> amp = UdpSocket::bind(amp_ip, kPort);
    Outcome<UdpSocket> app = UdpSocket::bind(app_ip, kPort);
};

TEST_F(UdpSocketPair, SendsAndReceivesOnLoopback) {
    ASSERT_TRUE(app->enable_broadcast());
    std::array<std::uint8_t, 1500> buffer{};

    // Nothing has been sent yet, so the wait runs out. That is a success with an empty optional,
    // not an error.
    auto nothing = amp->receive(buffer);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, std::nullopt);

    const std::array<std::uint8_t, 4> datagram = {0x03, 0xD9, 0x00, 0x01};
    ASSERT_TRUE(app->send_to(amp_ip, kPort, datagram));
    std::optional<Received> got;
    while (!got) {  // the 5 ms wait may end before the datagram is through
        auto received = amp->receive(buffer);
        ASSERT_TRUE(received) << received.error();
        got = *received;
    }
    EXPECT_EQ(got->size, 4u);
    // The sender is known by the address it bound, which tells app from amp although their ports
    // are equal.
    EXPECT_EQ(got->ip, app_ip);
    EXPECT_EQ(got->port, kPort);
    EXPECT_TRUE(std::equal(datagram.begin(), datagram.end(), buffer.begin()));

    // A datagram longer than the buffer is cut to it.
    ASSERT_TRUE(amp->send_to(app_ip, kPort, datagram));
    // Two bytes for a datagram of four: the receive reports 2, the bytes stored, and the rest is
    // lost.
    std::array<std::uint8_t, 2> small{};
    got.reset();
    while (!got) {
        auto received = app->receive(small);
        ASSERT_TRUE(received) << received.error();
        got = *received;
    }
    EXPECT_EQ(got->size, 2u);
    EXPECT_EQ(small, (std::array<std::uint8_t, 2>{0x03, 0xD9}));
}

TEST_F(UdpSocketPair, TakesAndSendsBatchesAndReportsTheDatagramThatFailed) {
    // More slots than datagrams, so the count returned later comes from what arrived and not from
    // the room offered.
    std::vector<ReceivedDatagram> slots(8);
    // With a zero wait and nothing queued the batch reports 0 datagrams, again without an error.
    auto nothing = app->receive_batch(slots, std::chrono::milliseconds(0));
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(*nothing, 0u);

    const std::array<std::uint8_t, 3> one = {1, 2, 3};
    const std::array<std::uint8_t, 1> two = {4};
    const std::array<std::uint8_t, 2> three = {5, 6};
    // The bad entry sits in the middle on purpose: the one after it must still go out.
    const Outgoing out[] = {{app_ip, kPort, one}, {app_ip, 0, two}, {app_ip, kPort, three}};
    const std::vector<SendFailure> failures = amp->send_batch(out);
    ASSERT_EQ(failures.size(), 1u);  // port 0 cannot be sent to
    // The index is the position in out, so the caller can tell which datagram failed.
    EXPECT_EQ(failures[0].index, 1u);
    EXPECT_FALSE(failures[0].text.empty());

    // Both are waiting on loopback once sent; one call takes them.
    auto taken = app->receive_batch(slots, std::chrono::seconds(5));
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_EQ(*taken, 2u);
    // The slots are filled from the front in sending order, three bytes and then two, with no gap
    // for the failed entry.
    EXPECT_EQ(slots[0].from.size, 3u);
    EXPECT_EQ(slots[0].from.ip, amp_ip);
    EXPECT_EQ(slots[0].from.port, kPort);
    EXPECT_EQ(slots[0].bytes[2], 3);
    EXPECT_EQ(slots[1].from.size, 2u);
    EXPECT_EQ(slots[1].bytes[1], 6);
}

TEST_F(UdpSocketPair, ARaisedWakeupEndsTheWaitButADatagramComesFirst) {
    using namespace std::chrono_literals;
    auto wakeup = Wakeup::create();
    ASSERT_TRUE(wakeup);
    std::array<std::uint8_t, 1500> buffer{};
    // An hour's wait, ended by the wake-up (the future's limit only guards against a hang).
    auto receive = [&] {
        // Runs on its own thread and writes to the shared buffer, so the buffer may be read only
        // after get() has returned.
        return std::async(std::launch::async,
                          [&] { return amp->receive(buffer, 1h, wakeup->descriptor()); });
    };

    // Raised before the receive starts: the wake-up has to be remembered, not just delivered to
    // someone already waiting.
    wakeup->raise();
    auto woken = receive();
    ASSERT_EQ(woken.wait_for(20s), std::future_status::ready);
    auto nothing = woken.get();
    ASSERT_TRUE(nothing) << nothing.error();
    // A wake-up looks like a wait that ran out: success without a datagram.
    EXPECT_EQ(*nothing, std::nullopt);

    const std::array<std::uint8_t, 3> datagram = {0x03, 0xD9, 0x07};
    ASSERT_TRUE(app->send_to(amp_ip, kPort, datagram));
    // The wake-up is still raised here, as clear() comes later. Both are ready at once, and the
    // datagram must win or it would be held up by a pending wake-up.
    auto got = receive();
    ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
    auto received = got.get();
    ASSERT_TRUE(received && *received);
    EXPECT_EQ((*received)->size, 3u);

    wakeup->clear();
    // With the wake-up cleared and the datagram already taken, a zero wait finds nothing.
    auto cleared = amp->receive(buffer, 0ms, wakeup->descriptor());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, std::nullopt);
}

TEST(UdpSocket, MovedSocketKeepsItsPort) {
    auto socket = UdpSocket::bind(own_net().ip(1), kPort);
    ASSERT_TRUE(socket);
    {
        // The source object lives on to the end of the test, so the last bind succeeds only if the
        // move left it without the port.
        UdpSocket moved = std::move(*socket);
        EXPECT_FALSE(UdpSocket::bind(own_net().ip(1), kPort));  // still held by the moved socket
    }
    EXPECT_TRUE(UdpSocket::bind(own_net().ip(1), kPort));  // and let go with it
}

}  // namespace
}  // namespace qor
