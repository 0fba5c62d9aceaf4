// The process's limit on open file descriptors, which sockets, files and the window share.
#pragma once

#include <cstddef>

namespace qor {

// The soft limit is raised this far at most, even when the hard limit allows more.
inline constexpr std::size_t kDescriptorCeiling = 65536;

// Raises the soft limit to the hard one (at most kDescriptorCeiling); a lower soft limit
// is never made lower. Answers the soft limit in force afterwards. Called once at start.
std::size_t raise_descriptor_limit();

// The soft limit in force; a generous default when it cannot be read or is unlimited.
std::size_t descriptor_limit();

}  // namespace qor
