#include "platform/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace qor {

std::string system_error_text(int error_number) {
    return std::system_category().message(error_number);
}

std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace qor
