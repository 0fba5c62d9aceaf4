// The operating system's own wording of an error number.
#pragma once

#include <string>

namespace qor {

// The system's text for an errno value, e.g. "No such file or directory". Thread-safe.
std::string system_error_text(int error_number);

// system_error_text(errno), read at the call.
std::string last_system_error_text();

// A file operation's error as the user reads it: the system's text, then
// " (os error <number>)", e.g. "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

// io_error_text(errno), read at the call.
std::string last_io_error_text();

}  // namespace qor
