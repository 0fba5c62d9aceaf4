// A process started while the remote server runs (the window's web process, say) inherits
// none of the program's descriptors: with a tablet connected and an amplifier's session
// running, every descriptor is close-on-exec, a child started with fork and exec holds none
// of them, and while that child lives the server stops and starts again on its port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/own_net.hpp"
#include "../support/patience.hpp"
#include "../support/scoped_home.hpp"
#include "amp_sim/sim.hpp"
#include "tablet_on_server.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

struct Descriptor {
    std::string target;  // "socket:[123]", a path, ...
    bool closes_on_exec = false;
};

// Each open descriptor of this process (the listing's own left out).
std::map<int, Descriptor> open_descriptors() {
    std::map<int, Descriptor> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        const fs::path target = fs::read_symlink(entry.path(), gone);
        if (!gone) found[std::stoi(entry.path().filename())] = {target.string(), false};
    }
    for (auto it = found.begin(); it != found.end();) {
        const int flags = ::fcntl(it->first, F_GETFD);
        if (flags < 0) {
            it = found.erase(it);
            continue;
        }
        it->second.closes_on_exec = (flags & FD_CLOEXEC) != 0;
        ++it;
    }
    return found;
}

// A loopback port that nothing listens on now.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// The reply to request `id`, past the events before it; or the last message, or the error.
std::string reply_to(test::TabletClient& tablet, int id) {
    const std::string prefix = fmt::format(R"({{"id":{},)", id);
    std::string message = tablet.receive();
    for (int i = 0; i < 100 && message.starts_with("{") && !message.starts_with(prefix); ++i)
        message = tablet.receive();
    return message;
}

// A shell started with fork and exec that lists the descriptors it holds, then lives until
// this object ends.
class ExecChild {
public:
    ExecChild() {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd; echo end; read line", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        from_ = out[0];
        to_ = in[1];
    }
    ~ExecChild() {
        ::close(to_);  // ends its read
        ::close(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // What the child listed, up to its "end" line, or what came within the bound.
    std::string listing() {
        std::string text;
        char chunk[4096];
        pollfd ready{.fd = from_, .events = POLLIN, .revents = 0};
        while (!text.ends_with("end\n") &&
               ::poll(&ready, 1, static_cast<int>(test::kPatience.count())) == 1) {
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int from_ = -1;
    int to_ = -1;
};

TEST(ServerDescriptors, AreClosedOnExecSoTheServerRestartsOnItsPort) {
    // Whatever this process was given by its parent is not the program's.
    std::set<int> inherited;
    for (const auto& [fd, descriptor] : open_descriptors()) {
        if (fd <= 2 || !descriptor.closes_on_exec) inherited.insert(fd);
    }

    test::ScopedHome home;
    const test::TestNet& subnet = test::own_net();
    auto sim = amp_sim::Simulator::start({.amps = {{.address = subnet.text(2)}}});
    ASSERT_TRUE(sim) << sim.error();
    const std::uint16_t fixed = free_port();
    ASSERT_NE(fixed, 0);
    test::TabletOnServer s([&](RemoteApp& remote) { remote.port = fixed; });
    ASSERT_EQ(s.problem, "");
    const std::uint16_t port = s.port;

    // A tablet connects an amplifier: its session's socket is open too.
    test::TabletClient& tablet = *s.tablet;
    ASSERT_FALSE(tablet.send(test::request_frame(
        1, "connect", {{"localIp", subnet.text(1)}, {"deviceIp", subnet.text(2)}})));
    ASSERT_EQ(reply_to(tablet, 1), R"({"id":1,"ok":null})");

    std::set<std::string> ours;
    std::string kept_open;
    for (const auto& [fd, descriptor] : open_descriptors()) {
        if (inherited.contains(fd)) continue;
        if (descriptor.target.starts_with("socket:")) ours.insert(descriptor.target);
        if (!descriptor.closes_on_exec) kept_open += fmt::format(" {} ({})", fd, descriptor.target);
    }
    EXPECT_EQ(kept_open, "") << "descriptors without close-on-exec";
    EXPECT_GE(ours.size(), 4u) << "the listener, both ends of the tablet, the session";

    ExecChild child;
    const std::string listed = child.listing();
    ASSERT_TRUE(listed.ends_with("end\n")) << "the child listed: " << listed;
    for (const std::string& socket : ours) {
        EXPECT_EQ(listed.find(socket), std::string::npos) << "the child holds " << socket;
    }

    ASSERT_TRUE(s.server->stop());
    const auto restarted = s.server->start();
    ASSERT_TRUE(restarted) << restarted.error();
    ASSERT_EQ(s.server->port(), port);
    test::TabletClient again(port);
    ASSERT_FALSE(again.open_ws(port, s.key));
    ASSERT_FALSE(again.send(R"({"id":2,"cmd":"sessions"})"));
    EXPECT_TRUE(reply_to(again, 2).starts_with(R"({"id":2,"ok":[)"));
}

}  // namespace
}  // namespace qor
