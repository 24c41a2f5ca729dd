#include "utils/heap_release.hpp"

#include <malloc.h>

namespace vantel::utils {

void keep_large_blocks_out_of_arenas() {
    // Setting the threshold fixes it: glibc no longer moves it.
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
}

void release_free_heap() {
    (void)malloc_trim(0);
}

} // namespace vantel::utils
