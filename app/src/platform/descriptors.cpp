/*
 * Lifts the soft limit on open descriptors towards the hard one, then reads back what the system
 * really granted instead of assuming success.
 */
#include "platform/descriptors.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace qor {

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return descriptor_limit();
    // An unlimited hard limit compares as the largest rlim_t, so the ceiling is picked; a hard
    // limit of 4096 gives 4096.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kDescriptorCeiling);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return descriptor_limit();
    limit.rlim_cur = wanted;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
    return descriptor_limit();
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kDescriptorCeiling;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace qor
