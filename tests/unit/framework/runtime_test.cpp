/*
 * Exercises the threading helpers: the bounded and unbounded channel, the stored wake-up, the
 * cancellable task and the command executor. The tests share a pattern: start a blocking call on
 * another thread, pause briefly so that it can begin to wait, trigger the event that should end
 * the wait, and check that the future is ready within kPrompt. The short sleeps only make it
 * likely that the other thread is already waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/command_executor.hpp"
#include "runtime/task.hpp"
#include "runtime/wake_signal.hpp"

namespace vantel::runtime {
namespace {

using namespace std::chrono_literals;

// Generous bound for "promptly": these tests check that waits are woken, not how fast.
constexpr auto kPrompt = 5s;

TEST(Channel, BoundedSendWaitsWhileFull) {
    auto channel = Channel<int>::bounded(2);
    ASSERT_EQ(channel->send(1), SendResult::Sent);
    ASSERT_EQ(channel->send(2), SendResult::Sent);
    EXPECT_EQ(channel->try_send(3), SendResult::Full);

    std::atomic<bool> sent{false};
    std::thread sender([&] {
        EXPECT_EQ(channel->send(3), SendResult::Sent);
        sent = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sent.load());
    // Taking 1 frees one of the two places, which lets the waiting send(3) finish. The values
    // still arrive as 1, 2, 3.
    EXPECT_EQ(channel->recv(), 1);
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(channel->recv(), 2);
    EXPECT_EQ(channel->recv(), 3);
}

TEST(Channel, CloseWakesBlockedSenderAndReceiverAndDrains) {
    auto full = Channel<int>::bounded(1);
    ASSERT_EQ(full->send(7), SendResult::Sent);
    auto blocked_send = std::async(std::launch::async, [&] { return full->send(8); });

    auto empty = Channel<int>::unbounded();
    auto blocked_recv = std::async(std::launch::async, [&] { return empty->recv(); });

    std::this_thread::sleep_for(50ms);
    full->close();
    empty->close();
    ASSERT_EQ(blocked_send.wait_for(kPrompt), std::future_status::ready);
    ASSERT_EQ(blocked_recv.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(blocked_send.get(), SendResult::Closed);
    EXPECT_EQ(blocked_recv.get(), std::nullopt);
    // What was sent before the close is still delivered.
    EXPECT_EQ(full->recv(), 7);
    // Once a closed channel is empty, recv returns nothing at once instead of waiting.
    EXPECT_EQ(full->recv(), std::nullopt);
}

TEST(Channel, TimedReceiveAndStopToken) {
    auto channel = Channel<int>::unbounded();
    EXPECT_EQ(channel->recv_for(20ms), std::nullopt);
    // A timeout and a closed, drained channel both give nullopt; closed() tells the two apart.
    EXPECT_FALSE(channel->closed());

    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return channel->recv(stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(Channel, BatchReceiveTakesInOrderUpToMaxAndFreesEveryBlockedSender) {
    auto channel = Channel<int>::bounded(3);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(channel->send(i), SendResult::Sent);
    }
    // Two senders wait for room; one batch makes room for both.
    auto fourth = std::async(std::launch::async, [&] { return channel->send(4); });
    auto fifth = std::async(std::launch::async, [&] { return channel->send(5); });
    // Declared after the two futures, so it is destroyed before them. The destructor of a future
    // from std::async waits for its thread, and a failed ASSERT would otherwise wait there for a
    // sender that is still blocked.
    struct CloseOnExit {
        Channel<int>& channel;
        ~CloseOnExit() { channel.close(); } // a sender left waiting must not hang the test
    } close_on_exit{*channel};
    std::this_thread::sleep_for(50ms);

    // Starts with a 0 to show that the batch is added behind what the vector already holds.
    std::vector<int> got{0};
    EXPECT_EQ(channel->recv_many(got, 2, kPrompt), 2u);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2})); // appended, oldest first
    ASSERT_EQ(fourth.wait_for(kPrompt), std::future_status::ready);
    ASSERT_EQ(fifth.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(fourth.get(), SendResult::Sent);
    EXPECT_EQ(fifth.get(), SendResult::Sent);

    got.clear();
    EXPECT_EQ(channel->try_recv_many(got, 10), 3u);
    ASSERT_EQ(got.size(), 3u);
    // The batch holds 3 and then 4 and 5, but which of the two senders got in first is not fixed,
    // so only the first value is checked.
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(channel->try_recv_many(got, 10), 0u);
    EXPECT_EQ(channel->recv_many(got, 10, 20ms), 0u); // timed out
    EXPECT_FALSE(channel->closed());

    ASSERT_EQ(channel->send(6), SendResult::Sent);
    channel->close();
    got.clear();
    EXPECT_EQ(channel->recv_many(got, 10, kPrompt), 1u); // drained after the close
    EXPECT_EQ(got, std::vector<int>{6});
    EXPECT_EQ(channel->recv_many(got, 10, kPrompt), 0u);
}

TEST(WakeSignal, StoresOneWakeUp) {
    WakeSignal signal;
    signal.notify();
    signal.notify();
    signal.notify();
    std::stop_source stop;
    // Three notifications before any wait count as one: the first wait uses it up and the second
    // runs into its 10 ms limit.
    EXPECT_TRUE(signal.wait_for(stop.get_token(), 10ms));
    EXPECT_FALSE(signal.wait_for(stop.get_token(), 10ms));
}

TEST(WakeSignal, WakesAWaiterAndStopsOnRequest) {
    WakeSignal signal;
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { return signal.wait(stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    signal.notify();
    ASSERT_EQ(waiter.wait_for(kPrompt), std::future_status::ready);
    EXPECT_TRUE(waiter.get());

    // Nothing is left over from the earlier notify, so only the stop request can end this wait,
    // and the result is false.
    auto stopped = std::async(std::launch::async, [&] { return signal.wait(stop.get_token()); });
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(stopped.get());
}

TEST(Task, CancelInterruptsALongSleep) {
    // Starts as true, so a false at the end must come from interruptible_sleep reporting that it
    // was cut short.
    std::atomic<bool> finished_sleep{true};
    Task task(
        [&](std::stop_token stop) {
            finished_sleep = interruptible_sleep(stop, std::chrono::hours(1));
        },
        "sleeper");
    std::this_thread::sleep_for(20ms);
    // Joining on another thread lets the test measure the join against kPrompt.
    auto cancelled = std::async(std::launch::async, [&] { task.cancel_and_join(); });
    ASSERT_EQ(cancelled.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(finished_sleep.load());
    EXPECT_FALSE(task.running());
}

TEST(CommandExecutor, ALongCallNeverDelaysAnother) {
    CommandExecutor executor;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds its worker until release is set. The shared future is captured by value, so the job
    // has its own copy.
    executor.submit([released] { released.wait(); });
    std::promise<void> quick;
    auto quick_done = quick.get_future();
    executor.submit([&] { quick.set_value(); });
    EXPECT_EQ(quick_done.wait_for(kPrompt), std::future_status::ready);
    // Comes after the check on the quick job, which therefore had to finish while the first one
    // was still held.
    release.set_value();
}

TEST(CommandExecutor, AJobThatThrowsLeavesTheWorkerRunning) {
    CommandExecutor executor;
    std::promise<void> thrown;
    executor.submit([&] {
        // Signals before throwing, since nothing after the throw would run. The job submitted next
        // must still be carried out.
        thrown.set_value();
        throw std::runtime_error("boom");
    });
    thrown.get_future().wait();
    std::promise<void> next;
    auto next_done = next.get_future();
    executor.submit([&] { next.set_value(); });
    EXPECT_EQ(next_done.wait_for(kPrompt), std::future_status::ready);
}

} // namespace
} // namespace vantel::runtime
