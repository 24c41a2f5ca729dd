#pragma once

// The transfers of one sync pass run on a few threads at once: a real service answers each
// request after tens of milliseconds, and one transfer at a time would leave the line idle for
// most of a pass. `run` hands a job to a free thread, waiting while `limit` jobs are under way;
// `wait` returns when every job handed over has ended. The pool ends only when its jobs have
// (the destructor waits), so a pass never returns with a transfer still running.
//
// Jobs must not throw. What must stay ordered is the caller's to keep: it calls `wait` before
// a step that needs the earlier jobs done (a folder created before the files it holds).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantel::sync {

// How many transfers one pass keeps in flight: what desktop sync clients commonly use, enough to
// hide a round trip of tens of milliseconds without crowding the service.
inline constexpr std::size_t kTransfersInFlight = 8;

class TransferPool {
public:
    explicit TransferPool(std::size_t limit = kTransfersInFlight);
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // Starts `job` on a free thread; blocks while `limit` jobs are running or waiting to.
    void run(std::function<void()> job);
    // Blocks until every job handed over so far has ended.
    void wait();

private:
    void work();

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    std::size_t unfinished_ = 0; // waiting or running
    std::size_t idle_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace vantel::sync
