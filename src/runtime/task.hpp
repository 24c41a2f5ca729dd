// runtime: thread primitives and the event sink for every layer; nothing of GTK or the window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vantel::runtime {

// A long-lived background task: owns its thread and a stop source. "Cancel" requests a stop;
// the body is expected to notice it through the stop token at its next interruptible wait.
// Destroying the task requests a stop and joins the thread.
class Task {
public:
    using Body = std::function<void(std::stop_token)>;

    Task() = default;
    explicit Task(Body body, std::string name = {});
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    void request_stop();
    // Requests a stop and waits for the thread to end. Safe to call twice; a task never joins
    // itself (cancelling from inside the body only requests the stop).
    void cancel_and_join();
    [[nodiscard]] bool running() const;
    [[nodiscard]] bool stop_requested() const;
    [[nodiscard]] std::stop_token stop_token() const;

private:
    std::jthread thread_;
};

// Sleeps for `duration` unless `stop` is requested first. Returns false when woken by a stop.
bool interruptible_sleep(std::stop_token stop, std::chrono::steady_clock::duration duration);

// Waits on `cv` until `pred` holds, the stop is requested or `deadline` passes. Returns the
// predicate's value at the end (as std::condition_variable_any::wait_until does).
template <typename Pred>
bool interruptible_wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                              std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                              Pred pred) {
    return cv.wait_until(lock, stop, deadline, std::move(pred));
}

} // namespace vantel::runtime
