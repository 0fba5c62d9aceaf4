// The session's shared view of its amplifiers: written by the session worker alone, read
// by the commands. Each call takes the lock for one copy or one change; a broken lock reads
// as holding no amplifier and makes the worker's changes no-ops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "amp/bytes.hpp"
#include "amp/parse.hpp"
#include "platform/guarded.hpp"

namespace qor {

namespace test {
struct RegistryFaults;
}

// The latest state of an amplifier and the raw 2687-byte Dump it was decoded from.
struct AmpSnapshot {
    amp::DeviceState state;
    amp::Bytes dump;
};

class AmpRegistry {
public:
    // Amplifier address (host order) -> snapshot; no snapshot until the first Dump.
    using Map = std::unordered_map<std::uint32_t, std::optional<AmpSnapshot>>;

    // Every served address, also those waiting for their first Dump; map order.
    std::vector<std::uint32_t> devices() const;
    bool contains(std::uint32_t ip) const;
    // Nothing when not served, without a Dump yet, or the lock is broken.
    std::optional<AmpSnapshot> snapshot(std::uint32_t ip) const;
    std::optional<amp::DeviceState> state(std::uint32_t ip) const;
    std::optional<amp::Bytes> dump(std::uint32_t ip) const;

    // The worker's changes.
    void insert_waiting(std::uint32_t ip);  // replaces any old entry
    void store(std::uint32_t ip, AmpSnapshot snapshot);
    void set_scene(std::uint32_t ip, const std::string& scene);  // only with a snapshot
    void remove(std::uint32_t ip);

private:
    // Breaks the lock, as an allocation failing inside it would: nothing else can.
    friend struct test::RegistryFaults;

    Guarded<Map> map_;
};

}  // namespace qor
