// Simulated amplifiers for a test fixture: 127.0.k.2 .. 127.0.k.(n + 1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "amp_sim/sim.hpp"

namespace qor::test {

// `amps` amplifiers with default configs and their addresses set; `configure` may change
// them before they start. A failed start is the test's failure, and answers nothing.
inline std::unique_ptr<amp_sim::Simulator> start_sim_amps(
    std::uint8_t k, std::size_t amps,
    const std::function<void(std::vector<amp_sim::AmpConfig>&)>& configure = {}) {
    amp_sim::SimConfig config;
    for (std::size_t i = 0; i < amps; ++i) {
        config.amps.push_back({.address = fmt::format("127.0.{}.{}", k, i + 2)});
    }
    if (configure) configure(config.amps);
    auto started = amp_sim::Simulator::start(std::move(config));
    if (!started) {
        ADD_FAILURE() << started.error();
        return nullptr;
    }
    return std::move(*started);
}

}  // namespace qor::test
