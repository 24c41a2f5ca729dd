#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace vantel::runtime {

enum class SendResult { Sent, Closed, Full, Stopped };

// A multi-producer, multi-consumer queue. Bounded channels make `send` wait while full;
// unbounded ones (capacity 0) never wait. `close` wakes every blocked sender and receiver:
// senders then fail with Closed, receivers drain what is left and then get nothing.
template <typename T> class Channel {
public:
    static constexpr std::size_t kUnbounded = 0;

    explicit Channel(std::size_t capacity = kUnbounded) : capacity_(capacity) {}

    static std::shared_ptr<Channel> bounded(std::size_t capacity) {
        return std::make_shared<Channel>(capacity == 0 ? 1 : capacity);
    }
    static std::shared_ptr<Channel> unbounded() { return std::make_shared<Channel>(kUnbounded); }

    // Blocks while the channel is full. Returns Closed if the channel is or becomes closed,
    // Stopped if `stop` is requested while waiting.
    SendResult send(T value, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!not_full_.wait(lock, stop, [this] { return closed_ || has_room(); })) {
            return SendResult::Stopped;
        }
        if (closed_) {
            return SendResult::Closed;
        }
        items_.push_back(std::move(value));
        lock.unlock();
        not_empty_.notify_one();
        return SendResult::Sent;
    }

    // Never blocks: Full when a bounded channel has no room.
    SendResult try_send(T value) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            return SendResult::Closed;
        }
        if (!has_room()) {
            return SendResult::Full;
        }
        items_.push_back(std::move(value));
        lock.unlock();
        not_empty_.notify_one();
        return SendResult::Sent;
    }

    // Blocks until an item arrives. Empty once the channel is closed and drained, or when the
    // stop is requested.
    std::optional<T> recv(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!not_empty_.wait(lock, stop, [this] { return closed_ || !items_.empty(); })) {
            return std::nullopt;
        }
        return pop_locked(lock);
    }

    // As recv, but gives up after `timeout` (empty result; `closed()` tells the two apart).
    std::optional<T> recv_for(std::chrono::steady_clock::duration timeout,
                              std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!not_empty_.wait_for(lock, stop, timeout,
                                 [this] { return closed_ || !items_.empty(); })) {
            return std::nullopt;
        }
        return pop_locked(lock);
    }

    std::optional<T> try_recv() {
        std::unique_lock lock(mutex_);
        return pop_locked(lock);
    }

    // Waits as recv_for does for the first item, then moves up to `max` items, in order, onto
    // the end of `out` and returns how many. Senders waiting for room are woken once for the
    // whole batch, not once per item. 0 means the timeout passed, the stop was requested, or the
    // channel is closed and drained.
    std::size_t recv_many(std::vector<T>& out, std::size_t max,
                          std::chrono::steady_clock::duration timeout, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!not_empty_.wait_for(lock, stop, timeout,
                                 [this] { return closed_ || !items_.empty(); })) {
            return 0;
        }
        return pop_many_locked(lock, out, max);
    }

    // As recv_many, without waiting: 0 when nothing waits.
    std::size_t try_recv_many(std::vector<T>& out, std::size_t max) {
        std::unique_lock lock(mutex_);
        return pop_many_locked(lock, out, max);
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    [[nodiscard]] bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }

private:
    bool has_room() const { return capacity_ == kUnbounded || items_.size() < capacity_; }

    std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
        if (items_.empty()) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        not_full_.notify_one();
        return value;
    }

    std::size_t pop_many_locked(std::unique_lock<std::mutex>& lock, std::vector<T>& out,
                                std::size_t max) {
        const std::size_t count = std::min(max, items_.size());
        if (count == 0) {
            return 0;
        }
        const auto end = items_.begin() + static_cast<std::ptrdiff_t>(count);
        out.insert(out.end(), std::make_move_iterator(items_.begin()),
                   std::make_move_iterator(end));
        items_.erase(items_.begin(), end);
        lock.unlock();
        not_full_.notify_all();
        return count;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any not_empty_;
    std::condition_variable_any not_full_;
    std::deque<T> items_;
    bool closed_ = false;
};

} // namespace vantel::runtime
