#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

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

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any not_empty_;
    std::condition_variable_any not_full_;
    std::deque<T> items_;
    bool closed_ = false;
};

} // namespace vantel::runtime
