// The JSON forms of the device model.
//
// Event text (write_*): compact, keys in declaration order, floats in their shortest
// 32-bit form, NaN and infinities as null, written through a JsonWriter at its current
// place (a top-level value or after a key).
//
// Result values (*_to_value): nlohmann::json objects, keys sorted by the default map,
// floats widened to double, NaN and infinities as null, texts made valid UTF-8 so that
// dumping never throws. These builders cannot fail on the model's values.
#pragma once

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "amp/json_writer.hpp"
#include "amp/parse.hpp"

namespace amp {

void write_device_state(JsonWriter& out, const DeviceState& state);
void write_channel_state(JsonWriter& out, const ChannelState& channel);
void write_routing_entry(JsonWriter& out, const RoutingEntry& entry);
void write_eq(JsonWriter& out, const Eq& eq);
void write_eq_band(JsonWriter& out, const EqBand& band);
void write_limiter(JsonWriter& out, const Limiter& limiter);
void write_rms_limiter(JsonWriter& out, const RmsLimiter& rms);
void write_peak_limiter(JsonWriter& out, const PeakLimiter& peak);
void write_heartbeat(JsonWriter& out, const Heartbeat& heartbeat);  // fan null when absent
void write_level_reading(JsonWriter& out, const LevelReading& level);

// The event text of one value on its own.
std::string device_state_text(const DeviceState& state);
std::string heartbeat_text(const Heartbeat& heartbeat);
std::string level_reading_text(const LevelReading& level);

nlohmann::json device_state_to_value(const DeviceState& state);
nlohmann::json channel_state_to_value(const ChannelState& channel);
nlohmann::json routing_entry_to_value(const RoutingEntry& entry);
nlohmann::json routing_row_to_value(const std::array<RoutingEntry, kChannelCount>& routing);
nlohmann::json eq_to_value(const Eq& eq);
nlohmann::json eq_bands_to_value(const std::array<EqBand, kEqBandCount>& bands);
nlohmann::json eq_band_to_value(const EqBand& band);
nlohmann::json limiter_to_value(const Limiter& limiter);
nlohmann::json rms_limiter_to_value(const RmsLimiter& rms);
nlohmann::json peak_limiter_to_value(const PeakLimiter& peak);
nlohmann::json device_info_to_value(const DeviceInfo& info);
nlohmann::json bools_to_value(const std::array<bool, 4>& flags);

// A float as a result value: widened to double, or null when not finite.
nlohmann::json float_to_value(float value);

}  // namespace amp
