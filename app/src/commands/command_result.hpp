// The outcome of every command: a JSON value (null for commands that only act) or an
// error text worded for the user.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/texts.hpp"

namespace qor {

using CommandResult = Outcome<nlohmann::json>;

inline CommandResult command_error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace qor
