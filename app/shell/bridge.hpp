// The window's command table: the page's calls, what runs them and the reply texts.
// No window system here; window.cpp hands over each message and carries the reply back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_result.hpp"
#include "platform/texts.hpp"

namespace qor::shell {

// The command executor as "call" runs it: command name and arguments (any JSON value).
using CommandHandler =
    std::function<CommandResult(const std::string& cmd, const nlohmann::json& args)>;

// One of the remote-server commands; runs on the main thread.
using RemoteCommand = std::function<CommandResult()>;

// The four commands the page may call. An empty remote command answers the shell's
// missing-state text, as when the remote server is not set up.
struct WindowCommands {
    CommandHandler call;  // runs on a pool thread; may wait for minutes
    RemoteCommand remote_start;
    RemoteCommand remote_stop;
    RemoteCommand remote_info;
};

// One message from the page: {"command": text, "args": any JSON value}.
struct PageCall {
    std::string command;
    nlohmann::json args;
};

// The message's text as the page object posts it; the shell's error text otherwise.
Outcome<PageCall> parse_page_message(std::string_view text);

// The reply the page object turns into a settled promise: {"ok": value} or
// {"error": text}. Text that is not UTF-8 is replaced, never thrown.
std::string reply_text(const CommandResult& outcome);

// The shell's own texts.
std::string unknown_command_text(std::string_view command);
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string missing_state_text(std::string_view command);

// Runs the page's calls: "call" through `post` (the worker pool), the remote commands
// right away on the caller's (main) thread. Every call is answered exactly once.
class CommandBridge {
public:
    using Reply = std::function<void(std::string reply)>;
    using Post = std::function<bool(std::function<void()> job)>;

    CommandBridge(WindowCommands commands, Post post);

    // Answers the message through `reply`: at once, or later from the pool thread.
    void handle(std::string_view message, Reply reply) const;

    // The command table: false (and nothing is run, nothing answered) for a name other
    // than the four.
    bool invoke(const PageCall& call, const Reply& reply) const;

private:
    WindowCommands commands_;
    Post post_;
};

}  // namespace qor::shell
