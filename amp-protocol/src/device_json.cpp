#include "amp/device_json.hpp"

#include <cmath>

#include "amp/text.hpp"

namespace amp {

namespace {

using nlohmann::json;

template <class T, std::size_t N>
void write_numbers(JsonWriter& out, const std::array<T, N>& values) {
    out.begin_array();
    for (T v : values) {
        if constexpr (std::is_floating_point_v<T>) {
            out.number(v);
        } else {
            out.integer(v);
        }
    }
    out.end_array();
}

json text_value(const std::string& text) { return to_valid_utf8(text); }

}  // namespace

// ---- Event text ----------------------------------------------------------------------

void write_routing_entry(JsonWriter& out, const RoutingEntry& entry) {
    out.begin_object();
    out.key("level_db");
    out.number(entry.level_db);
    out.key("enabled");
    out.boolean(entry.enabled);
    out.end_object();
}

void write_eq_band(JsonWriter& out, const EqBand& band) {
    out.begin_object();
    out.key("kind");
    out.integer(band.kind);
    out.key("enabled");
    out.boolean(band.enabled);
    out.key("boost_db");
    out.number(band.boost_db);
    out.key("freq_hz");
    out.number(band.freq_hz);
    out.key("q");
    out.number(band.q);
    out.end_object();
}

void write_eq(JsonWriter& out, const Eq& eq) {
    out.begin_object();
    out.key("bands");
    out.begin_array();
    for (const EqBand& band : eq.bands) write_eq_band(out, band);
    out.end_array();
    out.key("bypass");
    out.boolean(eq.bypass);
    out.end_object();
}

void write_rms_limiter(JsonWriter& out, const RmsLimiter& rms) {
    out.begin_object();
    out.key("attack_ms");
    out.integer(rms.attack_ms);
    out.key("release_factor");
    out.integer(rms.release_factor);
    out.key("threshold_v");
    out.number(rms.threshold_v);
    out.key("bypass");
    out.boolean(rms.bypass);
    out.key("auto");
    out.boolean(rms.auto_);
    out.key("max_v");
    out.number(rms.max_v);
    out.end_object();
}

void write_peak_limiter(JsonWriter& out, const PeakLimiter& peak) {
    out.begin_object();
    out.key("hold_ms");
    out.integer(peak.hold_ms);
    out.key("decay_ms");
    out.integer(peak.decay_ms);
    out.key("threshold_v");
    out.number(peak.threshold_v);
    out.key("bypass");
    out.boolean(peak.bypass);
    out.key("max_v");
    out.number(peak.max_v);
    out.end_object();
}

void write_limiter(JsonWriter& out, const Limiter& limiter) {
    out.begin_object();
    out.key("rms");
    write_rms_limiter(out, limiter.rms);
    out.key("peak");
    write_peak_limiter(out, limiter.peak);
    out.end_object();
}

void write_channel_state(JsonWriter& out, const ChannelState& c) {
    out.begin_object();
    out.key("routing");
    out.begin_array();
    for (const RoutingEntry& entry : c.routing) write_routing_entry(out, entry);
    out.end_array();
    out.key("source_name");
    out.string(c.source_name);
    out.key("speaker_name");
    out.string(c.speaker_name);
    out.key("trim_db");
    out.number(c.trim_db);
    out.key("source_delay_ms");
    out.number(c.source_delay_ms);
    out.key("volume_in_db");
    out.number(c.volume_in_db);
    out.key("volume_out_db");
    out.number(c.volume_out_db);
    out.key("input_active");
    out.boolean(c.input_active);
    out.key("output_active");
    out.boolean(c.output_active);
    out.key("delay_in_ms");
    out.number(c.delay_in_ms);
    out.key("delay_out_ms");
    out.number(c.delay_out_ms);
    out.key("inverted");
    out.boolean(c.inverted);
    out.key("noise_gate_on");
    out.boolean(c.noise_gate_on);
    out.key("noise_gate_db");
    out.integer(c.noise_gate_db);
    out.key("amp_gain_db");
    out.number(c.amp_gain_db);
    out.key("limiter");
    write_limiter(out, c.limiter);
    out.key("load_ohm");
    out.number(c.load_ohm);
    out.key("eq_in");
    write_eq(out, c.eq_in);
    out.key("eq_out");
    write_eq(out, c.eq_out);
    out.key("fir_bypass");
    out.boolean(c.fir_bypass);
    out.end_object();
}

void write_device_state(JsonWriter& out, const DeviceState& state) {
    out.begin_object();
    out.key("name");
    out.string(state.name);
    out.key("standby");
    out.boolean(state.standby);
    out.key("scene");
    out.string(state.scene);
    out.key("channels");
    out.begin_array();
    for (const ChannelState& channel : state.channels) write_channel_state(out, channel);
    out.end_array();
    out.end_object();
}

void write_heartbeat(JsonWriter& out, const Heartbeat& h) {
    out.begin_object();
    out.key("temperatures");
    write_numbers(out, h.temperatures);
    out.key("output_voltage");
    write_numbers(out, h.output_voltage);
    out.key("output_current");
    write_numbers(out, h.output_current);
    out.key("channel_states");
    write_numbers(out, h.channel_states);
    out.key("input_levels");
    write_numbers(out, h.input_levels);
    out.key("limiters");
    write_numbers(out, h.limiters);
    out.key("input_states");
    write_numbers(out, h.input_states);
    out.key("fan");
    if (h.fan) {
        out.number(*h.fan);
    } else {
        out.null();
    }
    out.end_object();
}

void write_level_reading(JsonWriter& out, const LevelReading& level) {
    out.begin_object();
    out.key("channel");
    out.integer(level.channel);
    out.key("db");
    out.number(level.db);
    out.end_object();
}

std::string device_state_text(const DeviceState& state) {
    std::string text;
    text.reserve(16 * 1024);
    JsonWriter out(text);
    write_device_state(out, state);
    return text;
}

std::string heartbeat_text(const Heartbeat& heartbeat) {
    std::string text;
    JsonWriter out(text);
    write_heartbeat(out, heartbeat);
    return text;
}

std::string level_reading_text(const LevelReading& level) {
    std::string text;
    JsonWriter out(text);
    write_level_reading(out, level);
    return text;
}

// ---- Result values -------------------------------------------------------------------

json float_to_value(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

json routing_entry_to_value(const RoutingEntry& entry) {
    json v = json::object();
    v["level_db"] = float_to_value(entry.level_db);
    v["enabled"] = entry.enabled;
    return v;
}

json routing_row_to_value(const std::array<RoutingEntry, kChannelCount>& routing) {
    json row = json::array();
    row.get_ref<json::array_t&>().reserve(routing.size());
    for (const RoutingEntry& entry : routing) row.push_back(routing_entry_to_value(entry));
    return row;
}

json eq_band_to_value(const EqBand& band) {
    json v = json::object();
    v["kind"] = band.kind;
    v["enabled"] = band.enabled;
    v["boost_db"] = float_to_value(band.boost_db);
    v["freq_hz"] = float_to_value(band.freq_hz);
    v["q"] = float_to_value(band.q);
    return v;
}

json eq_bands_to_value(const std::array<EqBand, kEqBandCount>& bands) {
    json row = json::array();
    row.get_ref<json::array_t&>().reserve(bands.size());
    for (const EqBand& band : bands) row.push_back(eq_band_to_value(band));
    return row;
}

json eq_to_value(const Eq& eq) {
    json v = json::object();
    v["bands"] = eq_bands_to_value(eq.bands);
    v["bypass"] = eq.bypass;
    return v;
}

json rms_limiter_to_value(const RmsLimiter& rms) {
    json v = json::object();
    v["attack_ms"] = rms.attack_ms;
    v["release_factor"] = rms.release_factor;
    v["threshold_v"] = float_to_value(rms.threshold_v);
    v["bypass"] = rms.bypass;
    v["auto"] = rms.auto_;
    v["max_v"] = float_to_value(rms.max_v);
    return v;
}

json peak_limiter_to_value(const PeakLimiter& peak) {
    json v = json::object();
    v["hold_ms"] = peak.hold_ms;
    v["decay_ms"] = peak.decay_ms;
    v["threshold_v"] = float_to_value(peak.threshold_v);
    v["bypass"] = peak.bypass;
    v["max_v"] = float_to_value(peak.max_v);
    return v;
}

json limiter_to_value(const Limiter& limiter) {
    json v = json::object();
    v["rms"] = rms_limiter_to_value(limiter.rms);
    v["peak"] = peak_limiter_to_value(limiter.peak);
    return v;
}

json channel_state_to_value(const ChannelState& c) {
    json v = json::object();
    v["routing"] = routing_row_to_value(c.routing);
    v["source_name"] = text_value(c.source_name);
    v["speaker_name"] = text_value(c.speaker_name);
    v["trim_db"] = float_to_value(c.trim_db);
    v["source_delay_ms"] = float_to_value(c.source_delay_ms);
    v["volume_in_db"] = float_to_value(c.volume_in_db);
    v["volume_out_db"] = float_to_value(c.volume_out_db);
    v["input_active"] = c.input_active;
    v["output_active"] = c.output_active;
    v["delay_in_ms"] = float_to_value(c.delay_in_ms);
    v["delay_out_ms"] = float_to_value(c.delay_out_ms);
    v["inverted"] = c.inverted;
    v["noise_gate_on"] = c.noise_gate_on;
    v["noise_gate_db"] = c.noise_gate_db;
    v["amp_gain_db"] = float_to_value(c.amp_gain_db);
    v["limiter"] = limiter_to_value(c.limiter);
    v["load_ohm"] = float_to_value(c.load_ohm);
    v["eq_in"] = eq_to_value(c.eq_in);
    v["eq_out"] = eq_to_value(c.eq_out);
    v["fir_bypass"] = c.fir_bypass;
    return v;
}

json device_state_to_value(const DeviceState& state) {
    json channels = json::array();
    for (const ChannelState& channel : state.channels) {
        channels.push_back(channel_state_to_value(channel));
    }
    json v = json::object();
    v["name"] = text_value(state.name);
    v["standby"] = state.standby;
    v["scene"] = text_value(state.scene);
    v["channels"] = std::move(channels);
    return v;
}

json device_info_to_value(const DeviceInfo& info) {
    json v = json::object();
    v["machine_name"] = text_value(info.machine_name);
    v["name"] = text_value(info.name);
    v["mac"] = text_value(info.mac);
    v["gain_max"] = info.gain_max;
    v["analog_inputs"] = info.analog_inputs;
    v["digital_inputs"] = info.digital_inputs;
    v["outputs"] = info.outputs;
    return v;
}

json bools_to_value(const std::array<bool, 4>& flags) {
    json v = json::array();
    for (bool f : flags) v.push_back(f);
    return v;
}

}  // namespace amp
