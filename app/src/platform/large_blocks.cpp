/*
 * Fixes glibc's mapping threshold, which also stops its automatic growth.
 */
#include "platform/large_blocks.hpp"

#include <malloc.h>

namespace qor {

void return_large_blocks() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes)); }

}  // namespace qor
