// The outcome of every command: a JSON value (null for commands that only act) or an
// error text worded for the user.
//
// A long listing may come as JSON text written without a tree (json_text_value); it rides
// inside the value as bytes of their own subtype and only command_reply_text, which both
// the window and the tablets answer with, looks into it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/texts.hpp"

namespace qor {

using CommandResult = Outcome<nlohmann::json>;

inline CommandResult command_error(std::string text) { return std::unexpected(std::move(text)); }

// A value that stands for `text`, compact JSON in the form a result's dump would have.
nlohmann::json json_text_value(std::string_view text);

// The text a json_text_value stands for; nothing for any other value.
std::optional<std::string_view> json_text_of(const nlohmann::json& value);

// The value itself, with a json_text_value read back into a tree (for tests and callers
// that look inside a result).
nlohmann::json result_tree(const nlohmann::json& value);

// The reply to a call: {"error":…} or {"ok":…}, with "id" between them when given (keys in
// byte order), compact, invalid UTF-8 written as U+FFFD.
std::string command_reply_text(const CommandResult& outcome,
                               std::optional<std::uint64_t> id = std::nullopt);

}  // namespace qor
