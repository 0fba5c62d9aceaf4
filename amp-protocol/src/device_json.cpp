#include "amp/device_json.hpp"

namespace amp {

void write_device_state(JsonWriter& out, const DeviceState& state) { write_json(out, state); }
void write_routing_entry(JsonWriter& out, const RoutingEntry& entry) { write_json(out, entry); }
void write_eq_band(JsonWriter& out, const EqBand& band) { write_json(out, band); }
void write_limiter(JsonWriter& out, const Limiter& limiter) { write_json(out, limiter); }
void write_heartbeat(JsonWriter& out, const Heartbeat& heartbeat) { write_json(out, heartbeat); }
void write_level_reading(JsonWriter& out, const LevelReading& level) { write_json(out, level); }

std::string device_state_text(const DeviceState& state) {
    std::string text;
    text.reserve(16 * 1024);
    JsonWriter out(text);
    write_json(out, state);
    return text;
}

std::string heartbeat_text(const Heartbeat& heartbeat) { return json_text(heartbeat); }
std::string level_reading_text(const LevelReading& level) { return json_text(level); }

nlohmann::json device_state_to_value(const DeviceState& state) { return to_json_value(state); }
nlohmann::json routing_entry_to_value(const RoutingEntry& entry) { return to_json_value(entry); }
nlohmann::json eq_to_value(const Eq& eq) { return to_json_value(eq); }
nlohmann::json eq_band_to_value(const EqBand& band) { return to_json_value(band); }
nlohmann::json limiter_to_value(const Limiter& limiter) { return to_json_value(limiter); }
nlohmann::json device_info_to_value(const DeviceInfo& info) { return to_json_value(info); }
nlohmann::json bools_to_value(const std::array<bool, 4>& flags) { return to_json_value(flags); }

}  // namespace amp
