#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/deep_link.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::lib {
namespace {

using framework::RecordingAppHandle;
using nlohmann::json;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

// Runs the hand-off job at once, as a worker that is free would.
void run_now(std::function<void()> job) {
    job();
}

std::vector<json> callbacks(const RecordingAppHandle& app) {
    std::vector<json> payloads;
    for (const auto& event : app.events_named("auth_callback")) {
        payloads.push_back(event.payload);
    }
    return payloads;
}

TEST(SecondInstance, StoresWritesEmitsThenShowsOnce) {
    TempDir dir;
    RecordingAppHandle app;
    AppState state;
    LogCapture logs;
    on_second_instance(app, &state,
                       {"/usr/bin/vantel-desktop", "VANTEL://auth/callback?code=caps&state=x",
                        "vantel://auth/callback/?code=slash&state=x",
                        "vantel://auth/callback?code=nostate",
                        "vantel://auth/callback?code=first-code-123&state=one",
                        "vantel://auth/callback?code=a&code=b+c%2Bd&state=two"},
                       dir.path(), run_now);

    EXPECT_EQ(state.take_pending_auth(), (PendingAuthCallback{"b c+d", "two"}));
    EXPECT_EQ(read_file(dir.path() / "pending_auth.json"), R"({"code":"b c+d","state":"two"})");
    EXPECT_EQ(callbacks(app), (std::vector<json>{json{{"code", "first-code-123"}, {"state", "one"}},
                                                 json{{"code", "b c+d"}, {"state", "two"}}}));
    EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus"}));

    const auto text = logs.joined();
    EXPECT_EQ(text.find("first-code-123"), std::string::npos) << text;
    EXPECT_NE(text.find("Auth callback from deep link - code: first-co..., state: one"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Single-instance: stored pending auth in Mutex"), std::string::npos);
    EXPECT_NE(text.find("Single-instance: wrote pending auth to \""), std::string::npos);
}

TEST(SecondInstance, WithoutCallbackOnlyShowsTheWindow) {
    TempDir dir;
    RecordingAppHandle app;
    on_second_instance(app, nullptr, {"/usr/bin/vantel-desktop", "--minimized"}, dir.path(),
                       run_now);
    EXPECT_TRUE(app.events().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pending_auth.json"));
    EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus"}));
}

TEST(SecondInstance, WithoutStateStillWritesAndEmits) {
    TempDir dir;
    RecordingAppHandle app;
    on_second_instance(app, nullptr, {"vantel://auth/callback?code=c&state=s"}, dir.path(),
                       run_now);
    EXPECT_EQ(read_file(dir.path() / "pending_auth.json"), R"({"code":"c","state":"s"})");
    EXPECT_EQ(callbacks(app).size(), 1u);
}

// The file is written and the page told on a worker; the main thread only keeps the pair.
// Two launches whose workers finish in reverse order still leave the later pair in the file.
TEST(SecondInstance, DiskWorkLeavesTheMainThreadAndKeepsLaunchOrder) {
    TempDir dir;
    RecordingAppHandle app;
    AppState state;
    std::vector<std::function<void()>> jobs;
    const auto later = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    on_second_instance(app, &state, {"vantel://auth/callback?code=first&state=1"}, dir.path(),
                       later);
    on_second_instance(app, &state, {"vantel://auth/callback?code=second&state=2"}, dir.path(),
                       later);

    EXPECT_EQ(state.take_pending_auth(), (PendingAuthCallback{"second", "2"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pending_auth.json"));
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.window_calls().empty());

    ASSERT_EQ(jobs.size(), 2u);
    jobs[1]();
    jobs[0]();
    EXPECT_EQ(read_file(dir.path() / "pending_auth.json"), R"({"code":"second","state":"2"})");
    EXPECT_EQ(callbacks(app).size(), 2u);
    EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus", "show", "focus"}));
}

TEST(DeepLinkEvent, AcceptsAnySchemeAndWritesNoFile) {
    RecordingAppHandle app;
    AppState state;
    LogCapture logs;
    on_deep_link_event(app, &state,
                       R"(["VANTEL://auth/callback?code=long-secret-code&state=s1",)"
                       R"("vantel://Auth/callback?code=x&state=y","https://example.com/"])");
    EXPECT_EQ(state.take_pending_auth(), (PendingAuthCallback{"long-secret-code", "s1"}));
    EXPECT_EQ(callbacks(app),
              (std::vector<json>{json{{"code", "long-secret-code"}, {"state", "s1"}}}));
    EXPECT_EQ(app.window_calls(), std::vector<std::string>{"focus"});
    const auto text = logs.joined();
    EXPECT_EQ(text.find("long-secret-code"), std::string::npos) << text;
    EXPECT_NE(text.find("Deep link handler: auth callback with code: long-sec..., state: s1"),
              std::string::npos);
    EXPECT_NE(text.find("Deep link handler: stored pending auth for polling"), std::string::npos);
}

TEST(DeepLinkEvent, IgnoresPayloadsThatAreNotListsOfTexts) {
    for (const char* payload :
         {"not json", R"({"url":"x"})", R"(["vantel://auth/callback?code=c&state=s", 3])",
          R"("vantel://auth/callback?code=c&state=s")"}) {
        SCOPED_TRACE(payload);
        RecordingAppHandle app;
        AppState state;
        LogCapture logs;
        on_deep_link_event(app, &state, payload);
        EXPECT_FALSE(state.take_pending_auth().has_value());
        EXPECT_TRUE(app.events().empty());
        EXPECT_EQ(logs.lines().size(), 1u);
        EXPECT_TRUE(logs.contains("Deep link event received: "));
    }
}

} // namespace
} // namespace vantel::lib
