/*
 * Turns the decoded reply structs into JSON, as text through write_json and json_text or as
 * nlohmann values through to_json_value.
 */
#include "amp/device_json.hpp"

namespace amp {

void write_device_state(JsonWriter& out, const DeviceState& state) { write_json(out, state); }

std::string device_state_text(const DeviceState& state) {
    std::string text;
    // Reserving 16384 bytes up front spares regrowth while writing; a longer text still fits.
    text.reserve(16 * 1024);
    JsonWriter out(text);
    write_json(out, state);
    return text;
}

std::string heartbeat_text(const Heartbeat& heartbeat) { return json_text(heartbeat); }
std::string level_reading_text(const LevelReading& level) { return json_text(level); }

nlohmann::json device_state_to_value(const DeviceState& state) { return to_json_value(state); }
nlohmann::json device_info_to_value(const DeviceInfo& info) { return to_json_value(info); }

}  // namespace amp
