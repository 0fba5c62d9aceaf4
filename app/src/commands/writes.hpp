// The setting-write commands: each builds one request for one amplifier and queues it
// with the session worker, answering at once (null; set_device_name {"name"}).
//
// The amplifier is the target (the arguments' deviceIp) or else the selected one. Steps,
// all under one hold of the ActiveSession lock; the first failure is the answer and
// nothing is queued:
//   broken lock            "Sitzung nicht verfügbar"
//   bad target text        "Ungültige IP-Adresse: {}"
//   no session, no address, address not served   "Nicht verbunden"
//   number above 3         "Ungültiger Kanal: {}", "Ungültiger Eingang: {}",
//                          "Ungültiger Matrixpunkt: {}/{}" (output, input)
//   builder refuses        the protocol error's text
//   worker gone            "Sitzung ist beendet"
#pragma once

#include <optional>
#include <string>

#include "commands/active_session.hpp"
#include "commands/args.hpp"
#include "commands/command_result.hpp"

namespace qor {

using TargetText = std::optional<std::string>;

inline constexpr std::string_view kBadInput = "Ungültiger Eingang: {}";
inline constexpr std::string_view kBadRoute = "Ungültiger Matrixpunkt: {}/{}";

CommandResult set_channel_volume(ActiveSession& active, const TargetText& target,
                                 const ChannelDb& args);
CommandResult set_output_gain(ActiveSession& active, const TargetText& target,
                              const ChannelDb& args);
CommandResult set_amp_gain(ActiveSession& active, const TargetText& target, const ChannelDb& args);
// The channel is the input here ("Ungültiger Eingang").
CommandResult set_input_mute(ActiveSession& active, const TargetText& target,
                             const ChannelFlag& args);
CommandResult set_output_mute(ActiveSession& active, const TargetText& target,
                              const ChannelFlag& args);
CommandResult set_output_phase(ActiveSession& active, const TargetText& target,
                               const ChannelFlag& args);
CommandResult set_fir_bypass(ActiveSession& active, const TargetText& target,
                             const ChannelFlag& args);
CommandResult set_route(ActiveSession& active, const TargetText& target, const Route& args);
CommandResult set_input_delay(ActiveSession& active, const TargetText& target, const InputMs& args);
CommandResult set_output_delay(ActiveSession& active, const TargetText& target,
                               const ChannelMs& args);
CommandResult set_input_trim(ActiveSession& active, const TargetText& target, const Trim& args);
// The input is checked with the channel text. The band is the builders' to check.
CommandResult set_input_eq(ActiveSession& active, const TargetText& target, const InputEq& args);
CommandResult set_output_eq(ActiveSession& active, const TargetText& target, const OutputEq& args);
CommandResult set_output_limiter(ActiveSession& active, const TargetText& target,
                                 const LimiterArg& args);
CommandResult set_output_gate(ActiveSession& active, const TargetText& target, const Gate& args);
// The name is sent as received, not trimmed.
CommandResult set_speaker_name(ActiveSession& active, const TargetText& target,
                               const ChannelName& args);
// The name trimmed of white space; once queued, remembered for that address in the same
// lock hold. {"name": trimmed name}.
CommandResult set_device_name(ActiveSession& active, const TargetText& target, const NameArg& args);
// Asks for the output's FIR block (0x022B); it arrives as "amp:fir".
CommandResult read_output_fir(ActiveSession& active, const TargetText& target,
                              const ChannelArg& args);
// Resets the output's FIR (0x062B).
CommandResult reset_output_fir(ActiveSession& active, const TargetText& target,
                               const ChannelArg& args);
CommandResult recall_slot(ActiveSession& active, const TargetText& target, const SlotArg& args);
// The name trimmed of white space.
CommandResult save_slot(ActiveSession& active, const TargetText& target, const SaveSlot& args);
// The directory arrives as "amp:slots".
CommandResult request_slot_names(ActiveSession& active, const TargetText& target);

}  // namespace qor
