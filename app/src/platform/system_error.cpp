/*
 * Looks error numbers up in the standard library's system category. The variants without a
 * parameter pass errno on, so call them before another call can overwrite it.
 */
#include "platform/system_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace qor {

std::string system_error_text(int error_number) {
    return std::system_category().message(error_number);
}

std::string last_system_error_text() { return system_error_text(errno); }

std::string io_error_text(int error_number) {
    return fmt::format("{} (os error {})", system_error_text(error_number), error_number);
}

std::string last_io_error_text() { return io_error_text(errno); }

}  // namespace qor
