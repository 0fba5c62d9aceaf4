// The one entry of every command from the window and the tablets.
//
//   qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
//   qor::ActiveSession active;   // one for the program, shared by every caller
//   qor::CommandResult r = qor::dispatch_command(app, active, "set_output_mute",
//                                                {{"channel", 1}, {"flag", true}});
//
// Steps: the optional target (`deviceIp`, a text) is read from the arguments (a failure
// only means no target); the name is matched exactly against the 52 commands, else
// "Unbekannter Befehl: {}" with the name as sent; the command's argument record is read,
// else "Ungültige Argumente: {}" with the reader's message (no lock taken, nothing sent);
// then the body runs. Re-entrant: call it from any number of threads at once, never from
// the GTK main loop (a command may wait minutes). An internal failure (an exception, not a
// user's error) ends the call abnormally: the exception leaves dispatch_command, and when
// it left a section holding the ActiveSession lock, that lock stays broken ("Sitzung nicht
// verfügbar" for every later command that needs it). The callers give their own texts.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/active_session.hpp"
#include "commands/app_handle.hpp"
#include "commands/command_result.hpp"

namespace qor {

CommandResult dispatch_command(const AppHandle& app, ActiveSession& active, std::string_view name,
                               const nlohmann::json& args);

}  // namespace qor
