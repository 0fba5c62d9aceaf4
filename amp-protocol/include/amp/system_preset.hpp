// The system preset: a whole Dump with room for four FIR filters, as a fixed 11023-byte
// image (the ".sd" file), and the list of settings in which two Dumps differ. Pure: no I/O.
//
// Image layout: 0..2687 the Dump as received; 2687, 4767, 6847, 8927 four 2080-byte FIR
// blocks (neutral when built here); 11007..11023 the marker "FIR==2080" zero-padded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp/device_json.hpp"
#include "amp/frame.hpp"
#include "amp/parse.hpp"

namespace amp {

inline constexpr std::size_t kSystemPresetSize = 11023;
inline constexpr std::size_t kSystemPresetFirOffset = kDumpSize;  // 2687
inline constexpr std::size_t kSystemPresetMarkerOffset = 11007;

// What the page learns of a preset file.
struct SystemPresetInfo {
    std::string device;  // the Dump's device name
    DeviceState state;
    bool fir_neutral = false;  // bytes 2687..11007 are exactly four neutral FIR blocks

    bool operator==(const SystemPresetInfo&) const = default;
};

template <>
inline constexpr auto kJsonFields<SystemPresetInfo> = std::tuple{
    json_field("device", &SystemPresetInfo::device),
    json_field("state", &SystemPresetInfo::state),
    json_field("fir_neutral", &SystemPresetInfo::fir_neutral),
};

// A read image: its information and a copy of its 2687 Dump bytes (for dump_changes).
struct SystemPreset {
    SystemPresetInfo info;
    Bytes dump;

    bool operator==(const SystemPreset&) const = default;
};

// The Dump, four neutral FIR blocks and the marker. The Dump is decoded first, so one of
// another length gives UnsupportedLength("Dump", length).
Result<Bytes> build_system_preset(ByteView dump);

// Exactly 11023 bytes, else UnsupportedLength("System Preset", length). The marker is not
// looked at; FIR blocks changed by another tool only make fir_neutral false.
Result<SystemPreset> parse_system_preset(ByteView image);

// {device, state, fir_neutral} as a result value (keys sorted, floats widened).
nlohmann::json system_preset_info_to_value(const SystemPresetInfo& info);

// The names of the settings in which two Dumps differ, each once, in the order of its
// first differing byte: "Device type" (bytes 0..32), system settings ("Standby", "Bridge",
// ...) and channel settings named "<Input 1..4 | Output A..D>: <setting>". Bytes outside
// the compared ranges (trim, routing, delays, scene name, ...) are ignored. Symmetric.
// Either Dump not 2687 bytes: UnsupportedLength("Dump", length of the first such, a first).
Result<std::vector<std::string>> dump_changes(ByteView a, ByteView b);

// The setting of a differing byte at offset 0..140 inside an EQ block: "EQ bypass" (140),
// "EQ reset" (byte 13 of a band), "Gain/Q on high- or low-pass" (boost or Q of band 0 or
// 9), else nothing (kind, frequency, and the parametric bands' boost and Q).
std::optional<std::string_view> eq_changes(std::size_t offset);

}  // namespace amp
