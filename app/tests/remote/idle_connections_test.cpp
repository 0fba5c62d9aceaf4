// The remote server while idle connections from the network would use up the program's
// descriptors: more of them than the whole limit, and still a tablet gets in and connects
// an amplifier, and a page loads. The idle connections come from a child process, so that
// they do not count against this process's limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/own_net.hpp"
#include "../support/scoped_home.hpp"
#include "amp_sim/sim.hpp"
#include "tablet_on_server.hpp"

namespace qor {
namespace {

constexpr rlim_t kOurLimit = 256;
constexpr int kIdle = 400;  // more than the whole limit

// A child process that opens idle connections to a port and keeps them until this object
// ends (or a minute has passed). It is forked at construction, before this process starts
// any thread, and uses nothing but system calls.
class IdleCrowd {
public:
    explicit IdleCrowd(int count) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            serve(count, to_child[0], from_child[1]);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
    }

    // Lets the child connect; answers how many connections it opened.
    int open_to(std::uint16_t port) {
        if (::write(to_child_, &port, sizeof port) != sizeof port) return -1;
        int opened = -1;
        pollfd ready{.fd = from_child_, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 60000) != 1 ||
            ::read(from_child_, &opened, sizeof opened) != sizeof opened) {
            return -1;
        }
        return opened;
    }

    ~IdleCrowd() {
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

private:
    [[noreturn]] static void serve(int count, int from_parent, int to_parent) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::uint16_t port = 0;
        if (::read(from_parent, &port, sizeof port) != sizeof port) ::_exit(0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval wait{.tv_sec = 5, .tv_usec = 0};
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);  // bounds the connect
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                ++opened;
            } else {
                ::close(fd);
            }
        }
        (void)::write(to_parent, &opened, sizeof opened);
        pollfd done{.fd = from_parent, .events = POLLIN, .revents = 0};
        ::poll(&done, 1, 60000);  // the parent closes its end, or gives up
        ::_exit(0);
    }

    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

TEST(RemoteServerUnderIdleConnections, StillAdmitsATabletThatConnectsAnAmplifier) {
    IdleCrowd crowd(kIdle);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < kOurLimit) GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max;
    limit.rlim_cur = kOurLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    test::ScopedHome home;
    const test::TestNet& subnet = test::own_net();
    auto sim = amp_sim::Simulator::start({.amps = {{.address = subnet.text(2)}}});
    ASSERT_TRUE(sim) << sim.error();
    // A tablet that was there before.
    test::TabletOnServer s([](RemoteApp& remote) {
        remote.assets =
            std::make_shared<const AssetStore>(AssetStore::build({{"/index.html", "index"}}));
    });
    ASSERT_EQ(s.problem, "");
    const std::uint16_t port = s.port;
    test::TabletClient& admitted = *s.tablet;

    ASSERT_EQ(crowd.open_to(port), kIdle);
    ASSERT_FALSE(admitted.send(R"({"id":7,"cmd":"sessions"})"));
    EXPECT_EQ(admitted.receive(), R"({"id":7,"ok":[]})");
    EXPECT_EQ(test::TabletClient(port).page(port), "200");

    test::TabletClient tablet(port);
    ASSERT_FALSE(tablet.open_ws(port, s.key));
    ASSERT_FALSE(tablet.send(test::request_frame(
        1, "connect", {{"localIp", subnet.text(1)}, {"deviceIp", subnet.text(2)}})));
    const std::string connected = fmt::format(
        R"({{"event":"amp:status","payload":{{"state":"connected","message":null,"device_ip":"{}"}}}})",
        subnet.text(2));
    bool answered = false;
    bool amplifier = false;
    for (int i = 0; i < 50 && !(answered && amplifier); ++i) {
        const std::string message = tablet.receive();
        if (message.starts_with(R"({"id":1)")) {
            EXPECT_EQ(message, R"({"id":1,"ok":null})");
            answered = true;
        }
        if (message == connected) amplifier = true;
        if (!message.starts_with("{")) FAIL() << message;
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(amplifier);
}

}  // namespace
}  // namespace qor
