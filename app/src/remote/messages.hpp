// The WebSocket's message forms: a tablet's request {id, cmd, args} and the program's
// reply {id, ok} or {error, id}, and the run of one request's command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_result.hpp"
#include "platform/texts.hpp"

namespace qor {

// The command executor as a tablet reaches it: command name and arguments.
using RemoteCommandHandler =
    std::function<CommandResult(const std::string& cmd, const nlohmann::json& args)>;

// Arrays and objects nest at most this deep, the request itself being the first level.
inline constexpr std::size_t kMaxNesting = 127;

// The error of a request whose parsed form would take more than a few times the text's
// size (at least 1 MiB) in memory: no command takes such a value.
inline constexpr std::string_view kRequestTooLarge = "Anfrage zu groß";

struct Request {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args;  // null when absent
};

// One text message read as a request: an object with "id" (a JSON number without sign,
// fraction or exponent that fits 64 bits), "cmd" (a string) and optional "args", other
// members ignored; or the array [id, cmd] or [id, cmd, args]. Nothing when the text is not
// that: not JSON, anything but white space after it, a member name twice in any object,
// nesting deeper than kMaxNesting, or a value beyond its memory budget (refused while
// parsing).
std::optional<Request> parse_request(std::string_view text);

// The reply to a request: {"id":id,"ok":value} or {"error":text,"id":id}, compact, members
// in ascending byte order; bytes that are not UTF-8 become U+FFFD.
std::string remote_reply_text(std::uint64_t id, const CommandResult& outcome);

// The reply to a text that is no request: {"error":"Ungültige Anfrage","id":null}.
std::string invalid_request_reply();

// The failure texts of a command that did not end normally.
std::string task_panicked_text(std::uint64_t task, const char* message);  // null: no message
std::string task_cancelled_text(std::uint64_t task);

// A number for the next request task, unique while the program runs.
std::uint64_t next_task_number();

// Runs the request's command on the calling thread and answers the reply text; a command
// that throws gives the panicked text under "error".
std::string run_request(const RemoteCommandHandler& handler, const Request& request,
                        std::uint64_t task);

// A text message longer than this is a large one: its parsed form may take many times its
// size in memory.
inline constexpr std::size_t kLargeMessageBytes = 1024 * 1024;

// The reply to one text message, on the calling thread (a pool thread): parsed, its text
// released, `parsed` told of the request, the command run. A request beyond its memory
// budget is answered with kRequestTooLarge under its id when the id came before the parse
// stopped, else as unreadable. Large messages take turns across the whole program: each
// waits before it is parsed until no other holds the turn, and holds it until its command
// has answered, so that only one parsed large message is in memory at a time.
std::string answer_text_message(const RemoteCommandHandler& handler, std::string text,
                                std::uint64_t task,
                                const std::function<void(const Request&)>& parsed = {});

// The reply to a text message whose task could not run: the cancelled text with the
// request's id, or the unreadable-message reply.
std::string cancelled_reply(std::string text, std::uint64_t task);

}  // namespace qor
