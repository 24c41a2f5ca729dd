/*
 * Runs a body on its own std::jthread and stops it cooperatively: stopping only sets the token,
 * and the join waits until the body returns.
 */
#include "runtime/task.hpp"

#include <pthread.h>

namespace vantel::runtime {

Task::Task(Body body, std::string name)
    : thread_([body = std::move(body), name = std::move(name)](std::stop_token stop) {
          if (!name.empty()) {
              // Thread names are limited to 15 characters on Linux.
              pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
          }
          body(stop);
      }) {}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        cancel_and_join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Task::~Task() { cancel_and_join(); }

void Task::request_stop() { thread_.request_stop(); }

void Task::cancel_and_join() {
    if (!thread_.joinable()) {
        return;
    }
    thread_.request_stop();
    // A thread cannot join itself, so a cancel from inside the body detaches it and lets the body
    // run out.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

// Stays true after the body has returned, until the thread is joined or detached.
bool Task::running() const { return thread_.joinable(); }

bool Task::stop_requested() const { return thread_.get_stop_token().stop_requested(); }

std::stop_token Task::stop_token() const { return thread_.get_stop_token(); }

bool interruptible_sleep(std::stop_token stop, std::chrono::steady_clock::duration duration) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The predicate never holds, so only the deadline or a stop ends the wait.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

} // namespace vantel::runtime
