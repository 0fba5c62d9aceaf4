/*
 * Checks how list_interfaces turns adapters into rows of name and IPv4 text: link-local rows go
 * first, while loopback, other families and some address states are left out. The first two tests
 * hand it a callable source, so their input is fixed. The last one compares the real
 * system_adapters list with what the default source gives.
 */
#include "network/interfaces.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace qor {
namespace {

// The state defaults to Preferred, so a case names one only where the state decides the result.
AdapterAddress v4(std::uint32_t ip, AddressState state = AddressState::Preferred) {
    return {.family = AF_INET, .ipv4 = ip, .state = state};
}

// Puts the first octet in the top byte: ip(192, 168, 1, 20) is 0xC0A80114. The octets are widened
// first so that the shifts work on unsigned 32-bit values.
constexpr std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

TEST(Interfaces, FiltersAndPutsLinkLocalFirst) {
    struct Case {
        const char* name;
        std::vector<Adapter> adapters;
        // Compared as a vector, so the order of the rows counts as well as their contents.
        std::vector<InterfaceInfo> rows;
    };
    const Case cases[] = {
        {"link-local first",
         {{"Ethernet", {v4(ip(192, 168, 1, 20))}}, {"Ethernet 2", {v4(ip(169, 254, 10, 5))}}},
         {{"Ethernet 2", "169.254.10.5"}, {"Ethernet", "192.168.1.20"}}},
        {"each kind keeps its order",
         {{"a", {v4(ip(10, 0, 0, 1)), v4(ip(169, 254, 2, 2))}},
          {"b", {v4(ip(169, 254, 1, 1)), v4(ip(10, 0, 0, 2))}}},
         {{"a", "169.254.2.2"}, {"b", "169.254.1.1"}, {"a", "10.0.0.1"}, {"b", "10.0.0.2"}}},
        {"two addresses, same name",
         {{"eth0", {v4(ip(192, 168, 0, 5)), v4(ip(192, 168, 7, 1))}}},
         {{"eth0", "192.168.0.5"}, {"eth0", "192.168.7.1"}}},
        {"loopback never", {{"lo", {v4(ip(127, 0, 0, 1)), v4(ip(127, 1, 2, 3))}}}, {}},
        {"address states",
         {{"wlan0",
           {v4(ip(10, 1, 0, 1), AddressState::Tentative),
            v4(ip(10, 1, 0, 2), AddressState::Deprecated),
            v4(ip(10, 1, 0, 3), AddressState::Duplicate),
            v4(ip(10, 1, 0, 4), AddressState::Invalid),
            v4(ip(10, 1, 0, 5), AddressState::Preferred)}}},
         {{"wlan0", "10.1.0.2"}, {"wlan0", "10.1.0.5"}}},
        {"other families and missing addresses",
         {{"eth1",
           {{.family = AF_INET6}, {.family = 0}, {.family = AF_PACKET}, v4(ip(172, 16, 0, 1))}}},
         {{"eth1", "172.16.0.1"}}},
        {"no adapters", {}, {}},
        {"no name", {{"", {v4(ip(10, 9, 8, 7))}}}, {{"", "10.9.8.7"}}},
        {"invalid name bytes",
         {{"br\xFF-lan", {v4(ip(10, 0, 0, 3))}}},
         {{"br\xEF\xBF\xBD-lan", "10.0.0.3"}}},
        {"prefix test on the text",
         {{"x", {v4(ip(16, 9, 254, 1)), v4(ip(169, 25, 4, 1)), v4(ip(169, 254, 0, 0))}}},
         {{"x", "169.254.0.0"}, {"x", "16.9.254.1"}, {"x", "169.25.4.1"}}},
    };
    for (const Case& c : cases) {
        auto rows =
            list_interfaces([&] { return std::expected<std::vector<Adapter>, int>(c.adapters); });
        ASSERT_TRUE(rows) << c.name;
        EXPECT_EQ(*rows, c.rows) << c.name;
    }
}

TEST(Interfaces, AFailingSourceGivesTheErrorText) {
    // The source's error number, 12 here, has to turn up in the text.
    auto rows =
        list_interfaces([] { return std::expected<std::vector<Adapter>, int>(std::unexpect, 12); });
    EXPECT_EQ(rows, std::unexpected(std::string("Schnittstellen nicht lesbar (getifaddrs 12)")));
}

TEST(Interfaces, SystemListHasNoLoopbackRow) {
    auto adapters = system_adapters();
    ASSERT_TRUE(adapters);
    // Needed so that the check on the rows proves filtering, and not just a machine without
    // loopback.
    bool saw_loopback = false;
    for (const Adapter& adapter : *adapters) {
        for (const AdapterAddress& address : adapter.addresses) {
            saw_loopback |= address.family == AF_INET && address.ipv4 == ip(127, 0, 0, 1);
        }
    }
    EXPECT_TRUE(saw_loopback);  // getifaddrs reports it; the listing drops it
    auto rows = list_interfaces();
    ASSERT_TRUE(rows);
    for (const InterfaceInfo& row : *rows) EXPECT_FALSE(row.ip.starts_with("127.")) << row.ip;
}

}  // namespace
}  // namespace qor
