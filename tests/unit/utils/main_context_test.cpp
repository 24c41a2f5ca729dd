/*
 * Runs a GLib main loop on a second thread and posts jobs to its context from the test's thread
 * and from inside a job. Promises carry the points where one thread must wait for the other. The
 * plain vectors and the bool are written only by jobs on the loop thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "utils/main_context.hpp"

namespace vantel::utils {
namespace {

// Jobs posted from other threads run on the context's own thread, in the order posted; a job
// posted from that thread runs later, not inside the call.
TEST(MainContext, JobsRunLaterOnTheContextThreadInOrder) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::promise<std::thread::id> loop_thread;
    std::thread runner([&] {
        g_main_context_push_thread_default(context);
        loop_thread.set_value(std::this_thread::get_id());
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    // Blocks until the runner has made the context its default, so the jobs are posted after that.
    const auto owner = loop_thread.get_future().get();

    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<bool> nested_ran_inside;
    std::promise<void> done;
    for (int i = 0; i < 50; ++i) {
        post_to_context(context, [&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    bool nested_ran = false;
    post_to_context(context, [&] {
        post_to_context(context, [&] { nested_ran = true; });
        post_to_context(context, [&] { done.set_value(); });
        // Read before this job returns: it would be true if post_to_context had run the nested job
        // inline.
        nested_ran_inside.set_value(nested_ran);
    });
    EXPECT_FALSE(nested_ran_inside.get_future().get());
    done.get_future().wait();
    EXPECT_TRUE(nested_ran);
    g_main_loop_quit(loop);
    // After the join no job can still touch order and threads, so they can be read without a lock.
    runner.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);

    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], owner);
    }
}

} // namespace
} // namespace vantel::utils
