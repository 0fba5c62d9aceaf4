#include "session/events.hpp"

#include <type_traits>

namespace qor {

template <class Data>
std::string write_amp_event(const AmpEvent<Data>& event) {
    std::string text;
    amp::JsonWriter out(text);
    out.begin_object();
    out.key("device_ip");
    out.string(event.device_ip);
    out.key("data");
    if constexpr (std::is_same_v<Data, amp::SlotDirectory>) {
        amp::write_slot_directory(out, event.data);
    } else {
        amp::write_json(out, event.data);
    }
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

std::string write_amp_status(const AmpStatus& status) { return amp::json_text(status); }

nlohmann::json found_amp_to_value(const FoundAmp& found) { return amp::to_json_value(found); }

nlohmann::json session_row_to_value(const SessionRow& row) { return amp::to_json_value(row); }

nlohmann::json interface_info_to_value(const InterfaceInfo& info) {
    return amp::to_json_value(info);
}

}  // namespace qor
