#pragma once

// Holds work that needs the application's set-up (command calls from the page, a second launch's
// arguments, deep links) until set-up has finished, so the window can be shown before it: what
// arrives early waits and then runs in the order it came, instead of failing. Main thread only.
//
//   gate.run_or_hold(call_a);   // set-up still running: held
//   gate.run_or_hold(call_b);   // held after call_a
//   gate.open();                // runs call_a, then call_b; from now on work runs at once
//
// Work handed in while the held work runs is queued behind it, so the order stays the order of
// arrival. When set-up fails the gate is never opened and held work is dropped with it.

#include <deque>
#include <functional>
#include <utility>

namespace vantel::runtime {

class StartupGate {
public:
    void run_or_hold(std::function<void()> work) {
        if (open_) {
            work();
            return;
        }
        held_.push_back(std::move(work));
    }

    void open() {
        while (!held_.empty()) {
            auto work = std::move(held_.front());
            held_.pop_front();
            work();
        }
        open_ = true;
    }

    [[nodiscard]] bool is_open() const { return open_; }

private:
    bool open_ = false;
    std::deque<std::function<void()>> held_;
};

} // namespace vantel::runtime
