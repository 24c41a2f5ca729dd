#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantel::runtime {

// Runs submitted jobs on worker threads. A job never waits for another: when every worker is
// busy a new one is started, so a long call (a sync run, a bulk upload) cannot delay a short
// one. Idle workers are kept for reuse. The destructor waits for running jobs to finish.
class CommandExecutor {
public:
    CommandExecutor() = default;
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;
    ~CommandExecutor();

    void submit(std::function<void()> job);

    [[nodiscard]] std::size_t worker_count() const;

    // The process-wide executor that command bodies and blocking work run on.
    static CommandExecutor& shared();

private:
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace vantel::runtime
