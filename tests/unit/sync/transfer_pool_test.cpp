/*
 * Runs twenty short jobs through a TransferPool of three and checks that at most three overlap,
 * that at least two do, and that wait() and the destructor both block until the work is done. The
 * jobs capture atomics declared outside the pool's scope, so the counters outlive it.
 */
#include "sync/push/transfer_pool.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vantel::sync {
namespace {

using namespace std::chrono_literals;

TEST(TransferPool, RunsAtMostItsLimitAtOnceAndWaitsForAll) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    {
        TransferPool pool(3);
        for (int i = 0; i < 20; ++i) {
            pool.run([&] {
                const int now = ++running;
                int seen = most.load();
                // A failed exchange reloads seen, so the loop ends once another job has stored a
                // count at least as high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(2ms);
                --running;
                ++done;
            });
        }
        pool.wait();
        EXPECT_EQ(done.load(), 20);
        pool.run([&] { ++done; }); // usable again after a wait
    } // the destructor waits for the last job
    EXPECT_EQ(done.load(), 21);
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);
}

} // namespace
} // namespace vantel::sync
