#include "sync/push/transfer_pool.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace vantel::sync {

TransferPool::TransferPool(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

TransferPool::~TransferPool() {
    wait();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void TransferPool::run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return unfinished_ < limit_; });
    waiting_.push_back(std::move(job));
    ++unfinished_;
    // Threads are started as they are first needed: a pass of one transfer starts one.
    if (idle_ == 0 && threads_.size() < limit_) {
        threads_.emplace_back([this] { work(); });
    }
    lock.unlock();
    changed_.notify_all();
}

void TransferPool::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return unfinished_ == 0; });
}

namespace {

// Transfers are background work: their threads yield the processor to the window's main loop
// (and to the rest of the desktop). Eight of them busy at once on a fast line would otherwise
// keep the main loop waiting for a processor for tens of milliseconds at a time.
void lower_own_priority() {
    constexpr int kBackgroundNiceness = 10;
    const auto self = static_cast<id_t>(gettid()); // on Linux a thread's niceness is its own
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, self, std::min(current + kBackgroundNiceness, 19));
    }
}

} // namespace

void TransferPool::work() {
    lower_own_priority();
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        --idle_;
        if (waiting_.empty()) {
            return; // closing, nothing left
        }
        auto job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what the job holds goes before the pass hears it ended
        lock.lock();
        --unfinished_;
        changed_.notify_all();
    }
}

} // namespace vantel::sync
