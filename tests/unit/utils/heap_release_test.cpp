#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "utils/heap_release.hpp"

namespace vantel::utils {
namespace {

constexpr long kMiB = 1024 * 1024;

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Allocates a block and writes to each of its pages, through a volatile pointer so that the
// compiler cannot drop the allocation.
void* touched_block(std::size_t bytes) {
    void* block = std::malloc(bytes);
    auto* bytes_of = static_cast<volatile char*>(block);
    for (std::size_t at = 0; at < bytes; at += 512) {
        bytes_of[at] = 1;
    }
    return block;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer's allocator replaces the system's"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// Thousands of small blocks freed below one that stays: the allocator cannot give their pages
// back on its own, the release does.
TEST(HeapRelease, FreedPagesBelowALiveBlockGoBackToTheSystem) {
    SKIP_UNDER_SANITIZER();
    std::vector<void*> blocks;
    blocks.reserve(32 * 1024);
    for (int i = 0; i < 32 * 1024; ++i) {
        blocks.push_back(touched_block(1024));
    }
    // The last block sits at the top of the heap: it stays.
    void* pin = blocks.back();
    blocks.pop_back();
    for (void* block : blocks) {
        std::free(block);
    }
    const long before = resident_bytes();
    release_free_heap();
    const long after = resident_bytes();
    std::free(pin);
    EXPECT_GE(before - after, 16 * kMiB) << "before " << before << ", after " << after;
}

// Once a large block has been freed, glibc serves the next one of that size from its arena,
// where a small block allocated after it keeps it from being handed back; with the fixed
// threshold each large block is handed back when freed.
TEST(HeapRelease, LargeBlocksLeaveWhenFreed) {
    SKIP_UNDER_SANITIZER();
    keep_large_blocks_out_of_arenas();
    long grown = 0;
    // A thread of its own starts on an arena of its own, with no free space kept from before.
    std::thread([&] {
        const long before = resident_bytes();
        std::free(touched_block(4 * kMiB));
        void* large = touched_block(4 * kMiB);
        void* after_it = touched_block(1024);
        std::free(large);
        grown = resident_bytes() - before;
        std::free(after_it);
    }).join();
    EXPECT_LT(grown, 1 * kMiB);
}

} // namespace
} // namespace vantel::utils
