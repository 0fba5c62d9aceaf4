/*
 * Checks the RemoteServer's start, stop and info, the URLs it offers and the JSON forms of its
 * answers. The control tests run real servers on loopback with a made-up adapter list, so the URLs
 * name an address on which nothing listens. The key lives in a file below a scoped home directory,
 * which info and start both create when it is absent. Several tests therefore look at that file as
 * well as at the server's state.
 */
#include "remote/remote_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/scoped_home.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Puts the first number in the top byte, so ip(127, 0, 0, 1) is 0x7F000001. Each part is widened
// before its shift, as a plain uint8_t would become a signed int, too small for 192 << 24.
constexpr std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

AdapterAddress v4(std::uint32_t address, AddressState state = AddressState::Preferred) {
    return {.family = AF_INET, .ipv4 = address, .state = state};
}

TEST(RemoteUrls, OnePerUsableIPv4AddressInOrder) {
    const std::vector<Adapter> adapters = {
        {"lo", {v4(ip(127, 0, 0, 1))}},
        {"eth0", {v4(ip(192, 168, 1, 20)), {.family = AF_INET6}, v4(ip(169, 254, 3, 4))}},
        {"wlan0", {v4(ip(10, 0, 0, 7), AddressState::Tentative), v4(ip(10, 0, 0, 8))}},
        {"usb0", {v4(ip(169, 253, 1, 1))}},
    };
    EXPECT_EQ(remote_urls(adapters, "Tablet 7ü"),
              (std::vector<std::string>{"http://192.168.1.20:8455/?key=Tablet 7ü",
                                        "http://10.0.0.8:8455/?key=Tablet 7ü",
                                        "http://169.253.1.1:8455/?key=Tablet 7ü"}));
    EXPECT_EQ(remote_urls({{"lo", {v4(ip(127, 9, 9, 9))}}}, "k"), std::vector<std::string>{});
}

TEST(RemoteInfo, AsJson) {
    EXPECT_EQ(to_json({true, "k7m2", {"http://10.0.0.8:8455/?key=k7m2"}}).dump(),
              R"({"key":"k7m2","running":true,"urls":["http://10.0.0.8:8455/?key=k7m2"]})");
}

// A listening socket of somebody else's on a free loopback port.
class ForeignListener {
public:
    ForeignListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address asks for port 0, so bind lets the system choose a free port. Only
        // getsockname afterwards tells which one, by overwriting `address`.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ForeignListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

class RemoteServerControl : public ::testing::Test {
protected:
    // Port 0 lets the system choose, so the tests do not depend on a fixed port being free. A test
    // that needs a particular port passes it in.
    RemoteApp app(std::uint16_t port = 0) {
        return {.assets = nullptr,
                .run_remote_request = nullptr,
                .post = nullptr,
                .port = port,
                .address = "127.0.0.1",
                .adapters = [] {
                    return std::expected<std::vector<Adapter>, int>(
                        std::vector<Adapter>{{"eth0", {v4(ip(192, 168, 1, 20))}}});
                }};
    }
    fs::path key_file() const { return home_.home() / ".local/share/local.qor/remote-key.txt"; }

    // GoogleTest builds a new fixture for each test, so no test shares this object with another.
    test::ScopedHome home_;
};

TEST_F(RemoteServerControl, InfoMakesTheCodeAndStartAndStopSwitch) {
    RemoteServer server(app());
    auto info = server.info();
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->running);
    EXPECT_EQ(info->key.size(), 8u);
    EXPECT_TRUE(fs::exists(key_file()));
    EXPECT_EQ(server.port(), std::nullopt);

    auto started = server.start();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(server.port());
    const std::string url =
        fmt::format("http://192.168.1.20:{}/?key={}", *server.port(), info->key);
    // The URL carries the port that was really bound, not the 0 that was asked for.
    EXPECT_EQ(*started, (RemoteInfo{true, info->key, {url}}));
    const std::uint16_t port = *server.port();
    EXPECT_EQ(server.start(), started);  // a running server is left as it is
    EXPECT_EQ(server.port(), port);

    auto stopped = server.stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->running);
    EXPECT_EQ(server.port(), std::nullopt);
    EXPECT_EQ(server.stop(), stopped);
}

TEST_F(RemoteServerControl, InfoShowsTheFilesCodeWhileTheServerKeepsItsOwn) {
    RemoteServer server(app());
    ASSERT_TRUE(server.start());
    // The path has to be relative to the scoped root, not to the home directory inside it. The
    // line break at the end is not part of the code that info reads back.
    home_.write(fs::relative(key_file(), home_.root()), "edited\n");
    auto info = server.info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->key, "edited");
    EXPECT_TRUE(info->running);
}

TEST_F(RemoteServerControl, ATakenPortLeavesTheServerStoppedButMakesTheKeyFile) {
    ForeignListener taken;
    RemoteServer server(app(taken.port()));
    // The key file is there even though the bind fails, so making the key does not depend on
    // getting the port.
    EXPECT_EQ(server.start(),
              std::unexpected(
                  fmt::format("Port {} ist nicht frei (Address already in use)", taken.port())));
    EXPECT_TRUE(fs::exists(key_file()));
    auto info = server.info();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->running);
    // A stopped server still offers URLs, built from the configured port.
    EXPECT_EQ(info->urls, std::vector<std::string>{fmt::format("http://192.168.1.20:{}/?key={}",
                                                               taken.port(), info->key)});
}

TEST_F(RemoteServerControl, AKeyFileThatCannotBeWrittenStopsTheStart) {
    // A plain file in the place of a directory makes every path below it fail with ENOTDIR. Both
    // start and info need the key file, so both give that error.
    home_.write("home/.local/share", "a file where the folder belongs");
    RemoteServer server(app());
    const auto failure = std::unexpected(std::generic_category().message(ENOTDIR));
    EXPECT_EQ(server.start(), failure);
    EXPECT_EQ(server.info(), failure);
    EXPECT_EQ(server.port(), std::nullopt);
}

TEST_F(RemoteServerControl, TheCommandsAnswerJson) {
    RemoteServer server(app());
    auto started = remote_start(server);
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["running"], true);
    EXPECT_EQ(remote_info(server), started);
    auto stopped = remote_stop(server);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["running"], false);
    // Stopping does not make a new code, so a URL handed out earlier keeps its key.
    EXPECT_EQ((*stopped)["key"], (*started)["key"]);
}

}  // namespace
}  // namespace qor
