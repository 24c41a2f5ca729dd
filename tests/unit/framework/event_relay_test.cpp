#include "framework/event_relay.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vantel::framework {
namespace {

using nlohmann::ordered_json;

// A private main context standing in for the GTK main loop, run by the test's own thread.
class EventRelayTest : public ::testing::Test {
protected:
    void TearDown() override { g_main_context_unref(context_); }

    // Runs the context until `count` events have been delivered or ten seconds have passed.
    void deliver_until(std::size_t count) {
        bool timed_out = false;
        GSource* limit = g_timeout_source_new_seconds(10);
        g_source_set_callback(
            limit,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timed_out, nullptr);
        g_source_attach(limit, context_);
        while (delivered_.size() < count && !timed_out) {
            g_main_context_iteration(context_, TRUE);
        }
        g_source_destroy(limit);
        g_source_unref(limit);
    }

    GMainContext* context_ = g_main_context_new();
    std::vector<PreparedEvent> delivered_;
    EventRelay relay_{context_,
                      [this](const PreparedEvent& event) { delivered_.push_back(event); }};
};

// Several threads raise events at once, large payloads among small ones: whatever the size, each
// thread's events reach the main loop in the order that thread raised them, none lost, with the
// payload written out intact.
TEST_F(EventRelayTest, EventsFromOneThreadArriveInTheOrderRaised) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    const std::string large(256 * 1024, 'x');
    std::vector<std::thread> raisers;
    for (int t = 0; t < kThreads; ++t) {
        raisers.emplace_back([&, t] {
            for (int seq = 0; seq < kPerThread; ++seq) {
                ordered_json payload{{"seq", seq}};
                if (seq % 20 == 0) {
                    payload["files"] = ordered_json::array({large, large});
                }
                relay_.emit("from_" + std::to_string(t), payload);
            }
        });
    }
    deliver_until(kThreads * kPerThread);
    for (auto& raiser : raisers) {
        raiser.join();
    }

    ASSERT_EQ(delivered_.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::map<std::string, std::vector<int>> order;
    for (const auto& event : delivered_) {
        const auto payload = ordered_json::parse(event.payload);
        const int seq = payload.at("seq").get<int>();
        order[event.name].push_back(seq);
        if (seq % 20 == 0) {
            EXPECT_EQ(payload.at("files"), ordered_json::array({large, large}));
        }
    }
    std::vector<int> expected(kPerThread);
    for (int seq = 0; seq < kPerThread; ++seq) {
        expected[seq] = seq;
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [name, seqs] : order) {
        EXPECT_EQ(seqs, expected) << name;
    }
}

// The raising thread gets no exception for text that is not UTF-8: the page receives it with
// replacement characters, and the script names the event and its listeners.
TEST_F(EventRelayTest, BadTextIsReplacedAndTheScriptNamesTheListeners) {
    relay_.emit("print_pdf_detected", ordered_json{{"name", "scan\xff.pdf"}});
    deliver_until(1);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].name, "print_pdf_detected");
    EXPECT_EQ(event_script(delivered_[0], {3, 7}),
              "window.__VANTEL_IPC__ && window.__VANTEL_IPC__.event(\"print_pdf_detected\", "
              "[3,7], {\"name\":\"scan\xef\xbf\xbd.pdf\"});");
}

} // namespace
} // namespace vantel::framework
