// The one name of a value or a user text, for the codec's readers of arguments and every
// room above it (qor::Outcome is this one).
#pragma once

#include <expected>
#include <string>

namespace amp {

// A value, or the error text worded for the user.
template <class T>
using Outcome = std::expected<T, std::string>;

}  // namespace amp
