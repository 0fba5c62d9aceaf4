// The session commands: connect, discover, sessions, disconnect, session_info and
// select_device. Each parses its addresses first, then takes the ActiveSession lock for
// all of its steps ("Sitzung nicht verfügbar" when broken); discover releases it while the
// search waits.
#pragma once

#include "commands/active_session.hpp"
#include "commands/app_handle.hpp"
#include "commands/args.hpp"
#include "commands/command_result.hpp"

namespace qor {

// Starts or keeps the session on localIp, asks it to connect deviceIp and selects that
// amplifier. Null at once; the outcome arrives as "amp:state" and "amp:status".
CommandResult connect(const AppHandle& app, ActiveSession& active, const Connect& args);

// The search on localIp: the list of FoundAmp in answer order; every name found is
// remembered.
CommandResult discover(const AppHandle& app, ActiveSession& active, const LocalIp& args);

// The SessionRow of every amplifier with a state, by address; [] without a session. The
// list comes as JSON text (json_text_value).
CommandResult sessions(ActiveSession& active);

// Drops the amplifier; the whole session ends when no other one is served. Null.
CommandResult disconnect(ActiveSession& active, const DeviceIp& args);

// The selected amplifier's SessionRow, or null.
CommandResult session_info(ActiveSession& active);

// Selects an amplifier that has delivered its state and answers its SessionRow; else
// "Keine laufende Sitzung mit {}".
CommandResult select_device(ActiveSession& active, const DeviceIp& args);

}  // namespace qor
