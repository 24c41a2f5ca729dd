#pragma once

// One operation per file at a time. The cycle and the commands share one registry per kind of
// operation (downloads today): the first request for a file claims it and does the work; a
// request for the same file arriving meanwhile waits and is handed the first one's result
// instead of doing the work a second time.
//
// A claim publishes its result as soon as the work is done (the waiters go on at once) and keeps
// the file until the claim ends, when the outcome is recorded: a request arriving in between is
// handed the published result too, so nothing repeats the work (or takes its output for someone
// else's) before the store says it is done. A claim that ends without publishing (the owner gave
// up on the way) lets the next waiter claim the file itself.
//
//   auto turn = registry.claim_or_wait(file_id);
//   if (auto* done = std::get_if<Result>(&turn)) return *done;   // someone else's result
//   auto& claim = std::get<InFlightFiles<Result>::Claim>(turn);
//   Result result = work();
//   claim.publish(result);
//   record(result);                                               // the claim ends after this

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantel::sync {

template <class Result> class InFlightFiles {
    struct Slot {
        std::optional<Result> result;
        bool ended = false;
    };

public:
    // The right to do the work for one file; released on destruction.
    class Claim {
    public:
        Claim(Claim&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)),
              slot_(std::move(other.slot_)) {}
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() {
            if (owner_ != nullptr) {
                owner_->release(key_, slot_);
            }
        }

        // Hands `result` to every request waiting for this file, and to those arriving until the
        // claim ends.
        void publish(const Result& result) {
            {
                std::lock_guard lock(owner_->mutex_);
                slot_->result = result;
            }
            owner_->changed_.notify_all();
        }

    private:
        friend class InFlightFiles;
        Claim(InFlightFiles* owner, std::string key, std::shared_ptr<Slot> slot)
            : owner_(owner), key_(std::move(key)), slot_(std::move(slot)) {}

        InFlightFiles* owner_;
        std::string key_;
        std::shared_ptr<Slot> slot_;
    };

    // The claim of `key` when no operation on it is in flight; otherwise waits for the one in
    // flight and gives its result.
    std::variant<Claim, Result> claim_or_wait(const std::string& key) {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto found = slots_.find(key);
            if (found == slots_.end()) {
                auto slot = std::make_shared<Slot>();
                slots_.emplace(key, slot);
                return Claim(this, key, std::move(slot));
            }
            const std::shared_ptr<Slot> slot = found->second;
            changed_.wait(lock, [&] { return slot->result.has_value() || slot->ended; });
            if (slot->result) {
                return *slot->result;
            }
        }
    }

private:
    void release(const std::string& key, const std::shared_ptr<Slot>& slot) {
        {
            std::lock_guard lock(mutex_);
            slot->ended = true;
            if (auto found = slots_.find(key); found != slots_.end() && found->second == slot) {
                slots_.erase(found);
            }
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
};

} // namespace vantel::sync
