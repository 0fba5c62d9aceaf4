/*
 * Lists local IPv4 addresses in two steps, so that the filtering can run on any adapter source.
 * system_adapters() turns the flat getifaddrs() list, one entry per address, into adapters with
 * their addresses, and usable_interfaces() filters, formats and orders them. list_interfaces()
 * joins the two and turns a failed source into an error text.
 */
#include "network/interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "amp/text.hpp"
#include "network/udp_socket.hpp"

namespace qor {

namespace {

bool usable(const AdapterAddress& address) {
    const bool settled =
        address.state == AddressState::Preferred || address.state == AddressState::Deprecated;
    return settled && address.family == AF_INET && (address.ipv4 >> 24) != 127;
}

}  // namespace

std::expected<std::vector<Adapter>, int> system_adapters() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::unexpected(errno);
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<Adapter> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const std::string_view name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // Entries of one interface need not be neighbours in the list, so the adapters gathered so
        // far are searched by name. Entries without a name share the adapter with the empty name.
        auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const Adapter& a) { return a.name == name; });
        if (adapter == adapters.end()) {
            adapters.push_back({std::string(name), {}});
            // push_back may move the vector's storage, so the iterator is taken again.
            adapter = std::prev(adapters.end());
        }
        // getifaddrs also lists each interface once without an address (its link-layer
        // entry); only real addresses become entries.
        if (entry->ifa_addr == nullptr) continue;
        // The state keeps its default, Preferred, since ifaddrs carries no such state.
        AdapterAddress address{.family = entry->ifa_addr->sa_family};
        if (address.family == AF_INET) {
            const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            address.ipv4 = ntohl(inet->sin_addr.s_addr);
        }
        adapter->addresses.push_back(address);
    }
    return adapters;
}

std::vector<InterfaceInfo> usable_interfaces(const std::vector<Adapter>& adapters) {
    std::vector<InterfaceInfo> link_local;
    std::vector<InterfaceInfo> others;
    for (const Adapter& adapter : adapters) {
        for (const AdapterAddress& address : adapter.addresses) {
            if (!usable(address)) continue;
            InterfaceInfo row{amp::to_valid_utf8(adapter.name), ipv4_text(address.ipv4)};
            auto& kind = row.ip.starts_with("169.254.") ? link_local : others;
            kind.push_back(std::move(row));
        }
    }
    link_local.insert(link_local.end(), std::make_move_iterator(others.begin()),
                      std::make_move_iterator(others.end()));
    return link_local;
}

Outcome<std::vector<InterfaceInfo>> list_interfaces(const AdapterSource& source) {
    auto adapters = source();
    if (!adapters) {
        return std::unexpected(
            fmt::format("Schnittstellen nicht lesbar (getifaddrs {})", adapters.error()));
    }
    return usable_interfaces(*adapters);
}

}  // namespace qor
