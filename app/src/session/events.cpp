#include "session/events.hpp"

#include "session/codec.hpp"

namespace qor {

namespace {

void write_data(amp::JsonWriter& out, const amp::DeviceState& state) {
    amp::write_device_state(out, state);
}
void write_data(amp::JsonWriter& out, const amp::LevelReading& level) {
    amp::write_level_reading(out, level);
}
void write_data(amp::JsonWriter& out, const amp::Heartbeat& heartbeat) {
    amp::write_heartbeat(out, heartbeat);
}
void write_data(amp::JsonWriter& out, const amp::SlotDirectory& slots) {
    amp::write_slot_directory(out, slots);
}
void write_data(amp::JsonWriter& out, const std::string& scene) { out.string(scene); }
void write_data(amp::JsonWriter& out, const FirInfo& fir) { write_fir_info(out, fir); }
void write_data(amp::JsonWriter& out, const BackupProgress& progress) {
    write_backup_progress(out, progress);
}
void write_data(amp::JsonWriter& out, const RestoreProgress& progress) {
    write_restore_progress(out, progress);
}

nlohmann::json text_value(std::string_view text) { return amp::to_valid_utf8(text); }

}  // namespace

template <class Progress>
void write_step_total(amp::JsonWriter& out, const Progress& progress) {
    out.begin_object();
    out.key("step");
    out.integer(progress.step);
    out.key("total");
    out.integer(progress.total);
    out.end_object();
}

void write_backup_progress(amp::JsonWriter& out, const BackupProgress& progress) {
    write_step_total(out, progress);
}

void write_restore_progress(amp::JsonWriter& out, const RestoreProgress& progress) {
    write_step_total(out, progress);
}

void write_fir_info(amp::JsonWriter& out, const FirInfo& fir) {
    out.begin_object();
    out.key("channel");
    out.integer(fir.channel);
    out.key("name");
    out.string(fir.name);
    out.key("taps");
    out.begin_array();
    for (float tap : fir.taps) out.number(tap);
    out.end_array();
    out.end_object();
}

template <class Data>
std::string write_amp_event(const AmpEvent<Data>& event) {
    std::string text;
    amp::JsonWriter out(text);
    out.begin_object();
    out.key("device_ip");
    out.string(event.device_ip);
    out.key("data");
    write_data(out, event.data);
    out.end_object();
    return text;
}

template std::string write_amp_event(const AmpEvent<amp::DeviceState>&);
template std::string write_amp_event(const AmpEvent<amp::LevelReading>&);
template std::string write_amp_event(const AmpEvent<amp::Heartbeat>&);
template std::string write_amp_event(const AmpEvent<amp::SlotDirectory>&);
template std::string write_amp_event(const AmpEvent<std::string>&);
template std::string write_amp_event(const AmpEvent<FirInfo>&);
template std::string write_amp_event(const AmpEvent<BackupProgress>&);
template std::string write_amp_event(const AmpEvent<RestoreProgress>&);

std::string write_amp_status(const AmpStatus& status) {
    std::string text;
    amp::JsonWriter out(text);
    out.begin_object();
    out.key("state");
    out.string(status.state);
    out.key("message");
    if (status.message) {
        out.string(*status.message);
    } else {
        out.null();
    }
    out.key("device_ip");
    out.string(status.device_ip);
    out.end_object();
    return text;
}

nlohmann::json found_amp_to_value(const FoundAmp& found) {
    nlohmann::json value = nlohmann::json::object();
    value["ip"] = text_value(found.ip);
    value["info"] = amp::device_info_to_value(found.info);
    return value;
}

nlohmann::json session_row_to_value(const SessionRow& row) {
    nlohmann::json value = nlohmann::json::object();
    value["local_ip"] = text_value(row.local_ip);
    value["device_ip"] = text_value(row.device_ip);
    value["amp_name"] = row.amp_name ? text_value(*row.amp_name) : nlohmann::json(nullptr);
    value["state"] = amp::device_state_to_value(row.state);
    return value;
}

nlohmann::json interface_info_to_value(const InterfaceInfo& info) {
    nlohmann::json value = nlohmann::json::object();
    value["name"] = text_value(info.name);
    value["ip"] = text_value(info.ip);
    return value;
}

}  // namespace qor
