// Large blocks of memory (a tablet's reply, a file read whole) go back to the system when
// freed. glibc otherwise raises its threshold for mapping a block on its own after the first
// such block is freed, and keeps the later ones in the heaps of the threads that built them,
// where many worker threads hold them long after.
#pragma once

#include <cstddef>

namespace qor {

inline constexpr std::size_t kMappedBlockBytes = 512 * 1024;

// Maps every block of kMappedBlockBytes or more on its own. Called once at start.
void return_large_blocks();

}  // namespace qor
