// Music-like meter readings for a simulated amplifier: a seeded song whose sections, beats
// and phrases move the heartbeat's input levels, output voltages and currents and limiter
// values. A pure function of seed, address and time, so a run can be repeated exactly.
#pragma once

#include <cstdint>

#include "amp_sim/codec.hpp"

namespace amp_sim {

// Output voltage the simulated limiter holds (400 W into 8 ohms).
inline constexpr float kMusicLimitVolts = 56.6f;

// The heartbeat `base` (92 or 96 bytes; temperatures, states and fan kept) with the meter
// fields of `seconds` into the song of `seed` at amplifier `ip`. Input levels are reported
// as the amplifier scales them with each channel's amplifier gain in `dump`; an output that
// the dump mutes reads 0 V. Every channel rests now and then (0 V in and out). `base` of
// another length is returned as it is.
Bytes music_heartbeat(ByteView base, ByteView dump, std::uint64_t seed, std::uint32_t ip,
                      double seconds);

}  // namespace amp_sim
