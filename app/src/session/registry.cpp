/*
 * Answers lookups with copies made under the map's lock and applies each change in one locked
 * step, so no reference into the map gets out. The snapshot readers share snapshot_part and differ
 * only in what they copy. An address enters through insert_waiting without a snapshot, gains one
 * in store and leaves in remove.
 */
#include "session/registry.hpp"

#include <functional>
#include <type_traits>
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
    // True also while the first Dump is awaited, so snapshot() can still return nothing.
    return map_.with([ip](const Map& map) { return map.contains(ip); }).value_or(false);
}

namespace {

// A copy of one part of an amplifier's snapshot; nothing without one or with a broken lock.
template <class Part>
auto snapshot_part(const Guarded<AmpRegistry::Map>& map, std::uint32_t ip, Part part)
    -> std::optional<std::remove_cvref_t<std::invoke_result_t<Part, const AmpSnapshot&>>> {
    using Value = std::remove_cvref_t<std::invoke_result_t<Part, const AmpSnapshot&>>;
    // Two optionals are nested here: the outer is empty for a broken lock, the inner for a missing
    // entry or snapshot. The return flattens them.
    auto copy = map.with([&](const AmpRegistry::Map& m) -> std::optional<Value> {
        auto found = m.find(ip);
        if (found == m.end() || !found->second) return std::nullopt;
        return std::invoke(part, *found->second);
    });
    return copy ? std::move(*copy) : std::nullopt;
}

}  // namespace

std::optional<AmpSnapshot> AmpRegistry::snapshot(std::uint32_t ip) const {
    return snapshot_part(map_, ip,
                         [](const AmpSnapshot& whole) -> const AmpSnapshot& { return whole; });
}

std::optional<amp::DeviceState> AmpRegistry::state(std::uint32_t ip) const {
    return snapshot_part(map_, ip, &AmpSnapshot::state);
}

std::optional<amp::Bytes> AmpRegistry::dump(std::uint32_t ip) const {
    return snapshot_part(map_, ip, &AmpSnapshot::dump);
}

// Drops an old snapshot, so earlier state is not shown while waiting.
void AmpRegistry::insert_waiting(std::uint32_t ip) {
    (void)map_.with([ip](Map& map) { map.insert_or_assign(ip, std::nullopt); });
}

// Adds the address if it is absent, so a store after remove() would list it again.
void AmpRegistry::store(std::uint32_t ip, AmpSnapshot snapshot) {
    (void)map_.with([&](Map& map) { map.insert_or_assign(ip, std::move(snapshot)); });
}

void AmpRegistry::set_scene(std::uint32_t ip, const std::string& scene) {
    (void)map_.with([&](Map& map) {
        auto found = map.find(ip);
        // Changes the decoded state only; the dump keeps its bytes.
        if (found != map.end() && found->second) found->second->state.scene = scene;
    });
}

void AmpRegistry::remove(std::uint32_t ip) {
    (void)map_.with([ip](Map& map) { map.erase(ip); });
}

}  // namespace qor
