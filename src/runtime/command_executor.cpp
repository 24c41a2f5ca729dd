#include "runtime/command_executor.hpp"

#include <exception>

#include "utils/log.hpp"

namespace vantel::runtime {

CommandExecutor::~CommandExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void CommandExecutor::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
        cv_.notify_one();
        return;
    }
    workers_.emplace_back([this] { worker_loop(); });
}

std::size_t CommandExecutor::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

CommandExecutor& CommandExecutor::shared() {
    // Never destroyed: jobs may still run while the process exits from the event loop.
    static auto* executor = new CommandExecutor();
    return *executor;
}

namespace {

// A job that throws is logged; the worker goes on with the next one.
void run_guarded(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& error) {
        log::get("vantel_framework::runtime").error("A background job failed: {}", error.what());
    } catch (...) {
        log::get("vantel_framework::runtime").error("A background job failed");
    }
}

} // namespace

void CommandExecutor::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) {
            return; // stopping and nothing left to run
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        run_guarded(job);
        lock.lock();
    }
}

} // namespace vantel::runtime
