#pragma once

#include <cstddef>

namespace vantel::utils {

// The allocator keeps what the program frees for later use. After large one-off work (a sync
// pass over thousands of files, a rescan of the Drive folder) that is tens of megabytes spread
// over the arenas of the threads that did it, held for as long as the process runs.

// Blocks of `kOwnMappingBytes` and more get a mapping of their own, handed back to the system
// as soon as they are freed. glibc starts at this size but raises it after the first such block
// is freed, and from then keeps blocks of up to 32 MiB in its arenas. Called once at start.
inline constexpr std::size_t kOwnMappingBytes = 128 * 1024;
void keep_large_blocks_out_of_arenas();

// Hands the whole free pages of every arena back to the system (they stay usable: the next
// allocation maps them in again). Costs a walk over the free lists: call it when large work
// ends, not per item.
void release_free_heap();

} // namespace vantel::utils
