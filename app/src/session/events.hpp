// The session's event payloads and the session records that commands return.
//
// Event texts are compact JSON in declaration order (amp::JsonWriter); the records that
// serve as command results are nlohmann::json values (keys sorted, floats widened). Both
// are written from each record's field list (amp/json_fields.hpp).
//
//   sink.emit(kEventState, write_amp_event(AmpEvent{ip_text, state}));
//   sink.emit(kEventStatus, write_amp_status({.state = "error", .message = text, .device_ip =
//   ip}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp/device_json.hpp"
#include "amp/fir.hpp"
#include "amp/json_fields.hpp"
#include "amp/json_writer.hpp"
#include "amp/mirror.hpp"
#include "amp/parse.hpp"
#include "network/discovery.hpp"
#include "network/interfaces.hpp"

namespace qor {

inline constexpr std::string_view kEventState = "amp:state";
inline constexpr std::string_view kEventLevel = "amp:level";
inline constexpr std::string_view kEventHeartbeat = "amp:heartbeat";
inline constexpr std::string_view kEventSlots = "amp:slots";
inline constexpr std::string_view kEventScene = "amp:scene";
inline constexpr std::string_view kEventFir = "amp:fir";
inline constexpr std::string_view kEventBackup = "amp:backup";
inline constexpr std::string_view kEventRestore = "amp:restore";
inline constexpr std::string_view kEventStatus = "amp:status";

inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusDisconnected = "disconnected";
inline constexpr std::string_view kStatusError = "error";

// The envelope {device_ip, data} of every per-amplifier event; it refers to its data.
// Data: amp::DeviceState, amp::LevelReading, amp::Heartbeat, amp::SlotDirectory, a scene
// name (std::string), FirInfo, BackupProgress or RestoreProgress.
template <class Data>
struct AmpEvent {
    std::string_view device_ip;
    const Data& data;
};

// Payload of "amp:status" (no envelope): {state, message, device_ip}.
struct AmpStatus {
    std::string_view state;              // kStatusConnected, kStatusDisconnected, kStatusError
    std::optional<std::string> message;  // the error text; null for the other states
    std::string device_ip;
};

// Data of "amp:backup": the last packet accepted (from 1) and the announced count.
struct BackupProgress {
    std::uint16_t step = 0;
    std::uint16_t total = 0;
};

// Data of "amp:restore": the upload part just finished (from 0) and parts - 1.
struct RestoreProgress {
    std::uint64_t step = 0;
    std::uint64_t total = 0;
};

// Data of "amp:fir": {channel, name, taps}.
struct FirInfo {
    std::uint8_t channel = 0;
    std::string name;
    amp::Taps taps;
};

// One served amplifier as the session commands list it.
struct SessionRow {
    std::string local_ip;
    std::string device_ip;
    std::optional<std::string> amp_name;
    amp::DeviceState state;
};

}  // namespace qor

template <>
inline constexpr auto amp::kJsonFields<qor::AmpStatus> = std::tuple{
    amp::json_field("state", &qor::AmpStatus::state),
    amp::json_field("message", &qor::AmpStatus::message),
    amp::json_field("device_ip", &qor::AmpStatus::device_ip),
};

template <>
inline constexpr auto amp::kJsonFields<qor::BackupProgress> = std::tuple{
    amp::json_field("step", &qor::BackupProgress::step),
    amp::json_field("total", &qor::BackupProgress::total),
};

template <>
inline constexpr auto amp::kJsonFields<qor::RestoreProgress> = std::tuple{
    amp::json_field("step", &qor::RestoreProgress::step),
    amp::json_field("total", &qor::RestoreProgress::total),
};

template <>
inline constexpr auto amp::kJsonFields<qor::FirInfo> = std::tuple{
    amp::json_field("channel", &qor::FirInfo::channel),
    amp::json_field("name", &qor::FirInfo::name),
    amp::json_field("taps", &qor::FirInfo::taps),
};

template <>
inline constexpr auto amp::kJsonFields<qor::SessionRow> = std::tuple{
    amp::json_field("local_ip", &qor::SessionRow::local_ip),
    amp::json_field("device_ip", &qor::SessionRow::device_ip),
    amp::json_field("amp_name", &qor::SessionRow::amp_name),
    amp::json_field("state", &qor::SessionRow::state),
};

namespace qor {

// {"device_ip":"…","data":…} with the data's event form.
template <class Data>
std::string write_amp_event(const AmpEvent<Data>& event);

// {"state":"…","message":null|"…","device_ip":"…"}
std::string write_amp_status(const AmpStatus& status);

nlohmann::json found_amp_to_value(const FoundAmp& found);
nlohmann::json session_row_to_value(const SessionRow& row);
// The rows as a JSON array in the result form, written straight to text: byte for byte the
// dump of an array of session_row_to_value (keys sorted, floats widened to double).
std::string session_rows_text(const std::vector<SessionRow>& rows);
nlohmann::json interface_info_to_value(const InterfaceInfo& info);

}  // namespace qor
