/*
 * Turns one JSON message from the page into a JSON reply. handle parses the text and passes the
 * result to invoke, which picks the command by name; the outcomes, good or bad, go through
 * reply_text so that the page sees a single reply shape. "call" is packed into a job for post_,
 * while the remote commands run inside invoke itself. run_guarded turns what a handler throws into
 * an error reply.
 */
#include "bridge.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace qor::shell {

std::string unknown_command_text(std::string_view command) {
    return fmt::format("Befehl {} nicht gefunden", command);
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
    return fmt::format("Befehl {}: Argument {} fehlt oder ist ungültig", command, key);
}

std::string missing_state_text(std::string_view command) {
    return fmt::format("Befehl {}: Zustand nicht verfügbar", command);
}

Outcome<PageCall> parse_page_message(std::string_view text) {
    // With exceptions off, broken JSON yields a discarded value. That is not an object either, so
    // the next check covers both bad syntax and messages such as a bare number.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return std::unexpected(std::string(kInvalidRequest));
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return std::unexpected(std::string(kInvalidRequest));
    }
    // A message without "args" gets an empty object, so {"command":"remote_info"} is enough. A
    // given null or text is kept as it is and judged in invoke.
    auto args = message.find("args");
    return PageCall{command->get<std::string>(),
                    args == message.end() ? nlohmann::json::object() : *args};
}

std::string reply_text(const CommandResult& outcome) { return command_reply_text(outcome); }

namespace {

CommandResult run_guarded(const std::function<CommandResult()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception"));
    }
}

}  // namespace

CommandBridge::CommandBridge(WindowCommands commands, Post post)
    : commands_(std::move(commands)), post_(std::move(post)) {}

void CommandBridge::handle(std::string_view message, Reply reply) const {
    auto call = parse_page_message(message);
    if (!call) {
        reply(reply_text(std::unexpected(call.error())));
        return;
    }
    if (!invoke(*call, reply))
        reply(reply_text(std::unexpected(unknown_command_text(call->command))));
}

bool CommandBridge::invoke(const PageCall& call, const Reply& reply) const {
    if (call.command == "call") {
        auto cmd = call.args.is_object() ? call.args.find("cmd") : call.args.end();
        // The order of the tests matters: cmd is dereferenced only after args is known to be an
        // object that has the key.
        if (!call.args.is_object() || cmd == call.args.end() || !cmd->is_string()) {
            reply(reply_text(std::unexpected(missing_argument_text("call", "cmd"))));
            return true;
        }
        auto args = call.args.find("args");
        if (args == call.args.end()) {
            reply(reply_text(std::unexpected(missing_argument_text("call", "args"))));
            return true;
        }
        if (!commands_.call) {
            reply(reply_text(std::unexpected(missing_state_text("call"))));
            return true;
        }
        // The job may run after invoke has returned, so it owns copies of the handler, the name,
        // the arguments and the reply. A reference to call would dangle by then.
        auto job = [handler = commands_.call, name = cmd->get<std::string>(), value = *args,
                    reply] {
            reply(reply_text(run_guarded([&] { return handler(name, value); })));
        };
        if (!post_(std::move(job))) {
            reply(reply_text(std::unexpected(missing_state_text("call"))));
        }
        return true;
    }

    // Two kinds of "nothing there" are kept apart: a null pointer is an unknown name and returns
    // false, a pointer to an empty function is a known command that answers with the missing-state
    // text.
    const RemoteCommand* remote = nullptr;
    if (call.command == "remote_start") remote = &commands_.remote_start;
    if (call.command == "remote_stop") remote = &commands_.remote_stop;
    if (call.command == "remote_info") remote = &commands_.remote_info;
    if (!remote) return false;
    if (!*remote) {
        reply(reply_text(std::unexpected(missing_state_text(call.command))));
        return true;
    }
    reply(reply_text(run_guarded(*remote)));
    return true;
}

}  // namespace qor::shell
