#include "session/registry.hpp"

#include <utility>

namespace qor {

std::vector<std::uint32_t> AmpRegistry::devices() const {
    auto keys = map_.with([](const Map& map) {
        std::vector<std::uint32_t> out;
        out.reserve(map.size());
        for (const auto& entry : map) out.push_back(entry.first);
        return out;
    });
    return keys ? std::move(*keys) : std::vector<std::uint32_t>{};
}

bool AmpRegistry::contains(std::uint32_t ip) const {
    return map_.with([ip](const Map& map) { return map.contains(ip); }).value_or(false);
}

std::optional<AmpSnapshot> AmpRegistry::snapshot(std::uint32_t ip) const {
    auto copy = map_.with([ip](const Map& map) -> std::optional<AmpSnapshot> {
        auto found = map.find(ip);
        if (found == map.end()) return std::nullopt;
        return found->second;
    });
    return copy ? std::move(*copy) : std::nullopt;
}

std::optional<amp::DeviceState> AmpRegistry::state(std::uint32_t ip) const {
    auto copy = map_.with([ip](const Map& map) -> std::optional<amp::DeviceState> {
        auto found = map.find(ip);
        if (found == map.end() || !found->second) return std::nullopt;
        return found->second->state;
    });
    return copy ? std::move(*copy) : std::nullopt;
}

std::optional<amp::Bytes> AmpRegistry::dump(std::uint32_t ip) const {
    auto copy = map_.with([ip](const Map& map) -> std::optional<amp::Bytes> {
        auto found = map.find(ip);
        if (found == map.end() || !found->second) return std::nullopt;
        return found->second->dump;
    });
    return copy ? std::move(*copy) : std::nullopt;
}

void AmpRegistry::insert_waiting(std::uint32_t ip) {
    (void)map_.with([ip](Map& map) { map.insert_or_assign(ip, std::nullopt); });
}

void AmpRegistry::store(std::uint32_t ip, AmpSnapshot snapshot) {
    (void)map_.with([&](Map& map) { map.insert_or_assign(ip, std::move(snapshot)); });
}

void AmpRegistry::set_scene(std::uint32_t ip, const std::string& scene) {
    (void)map_.with([&](Map& map) {
        auto found = map.find(ip);
        if (found != map.end() && found->second) found->second->state.scene = scene;
    });
}

void AmpRegistry::remove(std::uint32_t ip) {
    (void)map_.with([ip](Map& map) { map.erase(ip); });
}

}  // namespace qor
