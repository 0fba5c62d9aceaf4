// The local IPv4 addresses a session can bind to, for the interface listing command.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "amp/json_fields.hpp"
#include "platform/texts.hpp"

namespace qor {

// One usable local address.
struct InterfaceInfo {
    std::string name;  // the adapter's name; empty when it has none
    std::string ip;    // dotted
    bool operator==(const InterfaceInfo&) const = default;
};

}  // namespace qor

template <>
inline constexpr auto amp::kJsonFields<qor::InterfaceInfo> = std::tuple{
    amp::json_field("name", &qor::InterfaceInfo::name),
    amp::json_field("ip", &qor::InterfaceInfo::ip),
};

namespace qor {

// What an adapter source reports, in the system's order.
enum class AddressState { Invalid, Tentative, Duplicate, Deprecated, Preferred };

struct AdapterAddress {
    int family = 0;          // AF_INET, AF_INET6, ...; 0 when the address is missing
    std::uint32_t ipv4 = 0;  // host order, for AF_INET
    AddressState state = AddressState::Preferred;
};

struct Adapter {
    std::string name;  // as the system gives it (bytes; made valid UTF-8 by the listing)
    std::vector<AdapterAddress> addresses;
};

// The adapters, or an error number of the system.
using AdapterSource = std::function<std::expected<std::vector<Adapter>, int>()>;

// The system's adapters from getifaddrs(), grouped by interface name in order of first
// appearance; every IPv4 address counts as preferred.
std::expected<std::vector<Adapter>, int> system_adapters();

// Keeps addresses that are preferred or deprecated, IPv4 and not 127.x.x.x; one row per
// address in adapter and address order; then link-local rows ("169.254." prefix) first,
// each kind in its own order. Invalid UTF-8 in a name becomes U+FFFD.
std::vector<InterfaceInfo> usable_interfaces(const std::vector<Adapter>& adapters);

// usable_interfaces() of the source's adapters; a failing source gives
// "Schnittstellen nicht lesbar (getifaddrs {})" with its error number.
Outcome<std::vector<InterfaceInfo>> list_interfaces(const AdapterSource& source = system_adapters);

}  // namespace qor
