// The JSON forms of the device model: its field lists (amp/json_fields.hpp writes both
// forms of every model record from them: write_json, to_json_value) and the writers the
// program calls by name.
//
// Event text (write_*, *_text): compact, keys in declaration order, floats in their
// shortest 32-bit form, NaN and infinities as null, written through a JsonWriter at its
// current place (a top-level value or after a key).
//
// Result values (*_to_value): nlohmann::json objects, keys sorted by the default map,
// floats widened to double, NaN and infinities as null, texts made valid UTF-8 so that
// dumping never throws. These builders cannot fail on the model's values.
#pragma once

#include <array>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "amp/json_fields.hpp"
#include "amp/json_writer.hpp"
#include "amp/parse.hpp"

namespace amp {

template <>
inline constexpr auto kJsonFields<RoutingEntry> = std::tuple{
    json_field("level_db", &RoutingEntry::level_db),
    json_field("enabled", &RoutingEntry::enabled),
};

template <>
inline constexpr auto kJsonFields<EqBand> = std::tuple{
    json_field("kind", &EqBand::kind),
    json_field("enabled", &EqBand::enabled),
    json_field("boost_db", &EqBand::boost_db),
    json_field("freq_hz", &EqBand::freq_hz),
    json_field("q", &EqBand::q),
};

template <>
inline constexpr auto kJsonFields<Eq> = std::tuple{
    json_field("bands", &Eq::bands),
    json_field("bypass", &Eq::bypass),
};

template <>
inline constexpr auto kJsonFields<RmsLimiter> = std::tuple{
    json_field("attack_ms", &RmsLimiter::attack_ms),
    json_field("release_factor", &RmsLimiter::release_factor),
    json_field("threshold_v", &RmsLimiter::threshold_v),
    json_field("bypass", &RmsLimiter::bypass),
    json_field("auto", &RmsLimiter::auto_),
    json_field("max_v", &RmsLimiter::max_v),
};

template <>
inline constexpr auto kJsonFields<PeakLimiter> = std::tuple{
    json_field("hold_ms", &PeakLimiter::hold_ms),
    json_field("decay_ms", &PeakLimiter::decay_ms),
    json_field("threshold_v", &PeakLimiter::threshold_v),
    json_field("bypass", &PeakLimiter::bypass),
    json_field("max_v", &PeakLimiter::max_v),
};

template <>
inline constexpr auto kJsonFields<Limiter> = std::tuple{
    json_field("rms", &Limiter::rms),
    json_field("peak", &Limiter::peak),
};

template <>
inline constexpr auto kJsonFields<ChannelState> = std::tuple{
    json_field("routing", &ChannelState::routing),
    json_field("source_name", &ChannelState::source_name),
    json_field("speaker_name", &ChannelState::speaker_name),
    json_field("trim_db", &ChannelState::trim_db),
    json_field("source_delay_ms", &ChannelState::source_delay_ms),
    json_field("volume_in_db", &ChannelState::volume_in_db),
    json_field("volume_out_db", &ChannelState::volume_out_db),
    json_field("input_active", &ChannelState::input_active),
    json_field("output_active", &ChannelState::output_active),
    json_field("delay_in_ms", &ChannelState::delay_in_ms),
    json_field("delay_out_ms", &ChannelState::delay_out_ms),
    json_field("inverted", &ChannelState::inverted),
    json_field("noise_gate_on", &ChannelState::noise_gate_on),
    json_field("noise_gate_db", &ChannelState::noise_gate_db),
    json_field("amp_gain_db", &ChannelState::amp_gain_db),
    json_field("limiter", &ChannelState::limiter),
    json_field("load_ohm", &ChannelState::load_ohm),
    json_field("eq_in", &ChannelState::eq_in),
    json_field("eq_out", &ChannelState::eq_out),
    json_field("fir_bypass", &ChannelState::fir_bypass),
};

template <>
inline constexpr auto kJsonFields<DeviceState> = std::tuple{
    json_field("name", &DeviceState::name),
    json_field("standby", &DeviceState::standby),
    json_field("scene", &DeviceState::scene),
    json_field("channels", &DeviceState::channels),
};

// Event text only; `fan` is null in the short form.
template <>
inline constexpr auto kJsonFields<Heartbeat> = std::tuple{
    json_field("temperatures", &Heartbeat::temperatures),
    json_field("output_voltage", &Heartbeat::output_voltage),
    json_field("output_current", &Heartbeat::output_current),
    json_field("channel_states", &Heartbeat::channel_states),
    json_field("input_levels", &Heartbeat::input_levels),
    json_field("limiters", &Heartbeat::limiters),
    json_field("input_states", &Heartbeat::input_states),
    json_field("fan", &Heartbeat::fan),
};

template <>
inline constexpr auto kJsonFields<LevelReading> = std::tuple{
    json_field("channel", &LevelReading::channel),
    json_field("db", &LevelReading::db),
};

// Result value only.
template <>
inline constexpr auto kJsonFields<DeviceInfo> = std::tuple{
    json_field("machine_name", &DeviceInfo::machine_name),
    json_field("name", &DeviceInfo::name),
    json_field("mac", &DeviceInfo::mac),
    json_field("gain_max", &DeviceInfo::gain_max),
    json_field("analog_inputs", &DeviceInfo::analog_inputs),
    json_field("digital_inputs", &DeviceInfo::digital_inputs),
    json_field("outputs", &DeviceInfo::outputs),
};

void write_device_state(JsonWriter& out, const DeviceState& state);

// The event text of one value on its own.
std::string device_state_text(const DeviceState& state);
std::string heartbeat_text(const Heartbeat& heartbeat);
std::string level_reading_text(const LevelReading& level);

nlohmann::json device_state_to_value(const DeviceState& state);
nlohmann::json device_info_to_value(const DeviceInfo& info);

}  // namespace amp
