/*
 * Drives the settings and Drive folder commands by name through the application fixture, then
 * checks the JSON answer or error text, the raw text kept in the store and the effect on live
 * parts such as the scheduler. The stored text and the value read back can differ, because reading
 * replaces some unusable texts with a default, so several tests look at both. Cases in a loop
 * share one store and one scheduler, so what an earlier case leaves behind is still there for the
 * next. One test collects the command's jobs itself in order to choose the order they run in.
 */
#include <gtest/gtest.h>

#include "integration/commands/app_fixture.hpp"

namespace vantel::commands {
namespace {

using testing::AppFixture;
using testing::json;
namespace fs = std::filesystem;

using SettingsFixture = AppFixture;

TEST_F(SettingsFixture, GetSettingsAnswersTheDefaultsInFieldOrder) {
    clear_settings();
    const auto home = dir.path().string();
    // The answer is compared as raw text, since parsing it first would hide a change in the order
    // of the fields.
    EXPECT_EQ(call("get_settings").value,
              R"({"drive_folder_path":")" + home +
                  R"(/Vantel Drive","sync_interval_seconds":5,"max_cache_size_mb":5000,)"
                  R"("auto_start":true,"conflict_resolution":"ask","download_on_open":true,)"
                  R"("print_folder_path":")" +
                  home +
                  R"(/Print to Vantel","print_enabled":false,"print_delete_after_upload":false})");
}

TEST_F(SettingsFixture, GetSettingsReadsStoredTextsByTheirRules) {
    struct Case {
        const char* key;
        const char* stored;
        json expected;
    };
    // The interval is read as an unsigned 32-bit number: a leading plus is fine, while a trailing
    // space, a minus or a lone plus gives the default 5. 4294967295 still fits and 4294967296 does
    // not. Booleans have no such fallback: "True" reads as false for auto_start although its
    // default is true.
    const Case cases[] = {
        {"sync_interval_seconds", "+30", 30},
        {"sync_interval_seconds", "30 ", 5},
        {"sync_interval_seconds", "-30", 5},
        {"sync_interval_seconds", "+", 5},
        {"sync_interval_seconds", "", 5},
        {"sync_interval_seconds", "4294967296", 5},
        {"sync_interval_seconds", "4294967295", 4294967295U},
        {"max_cache_size_mb", "250", 250},
        {"auto_start", "True", false},
        {"auto_start", "1", false},
        {"auto_start", "true", true},
        {"download_on_open", "false", false},
        {"print_enabled", "true", true},
        {"conflict_resolution", "Ask", "ask"},
        {"conflict_resolution", "sometimes", "ask"},
        {"conflict_resolution", "keep_both", "keep_both"},
        {"print_folder_path", "/srv/print", "/srv/print"},
        {"drive_folder_path", "/srv/drive", "/srv/drive"},
    };
    for (const auto& c : cases) {
        store(c.key, c.stored);
        const auto answer = call("get_settings");
        ASSERT_TRUE(answer.value) << *answer.error;
        EXPECT_EQ(json::parse(*answer.value)[c.key], c.expected)
            << c.key << " stored as '" << c.stored << "'";
    }
}

TEST_F(SettingsFixture, UpdateSettingAcceptsOnlyTheNineKeys) {
    // Two of the refused keys, user_info and last_synced_at, are ones the store uses for itself;
    // this command must not be a way to overwrite them.
    for (const char* key : {"Auto_Start", "user_info", "last_synced_at", ""}) {
        EXPECT_EQ(call("update_setting", {{"key", key}, {"value", "x"}}).error,
                  std::string("Invalid setting key: ") + key);
    }
    EXPECT_FALSE(stored("Auto_Start"));
    EXPECT_NE(stored("user_info"), "x");
}

TEST_F(SettingsFixture, TheSyncIntervalIsStoredAsGivenAndAppliedWithinOneSecondToOneDay) {
    struct Case {
        const char* value;
        std::uint64_t applied;
        json read_back;
    };
    // Order matters here. "4294967296" is too large for the settings reader, which answers 5, but
    // the scheduler caps it at 86400 seconds; "abc" then expects the same 86400 because it leaves
    // the previous interval in place. "0" is raised to 1 for the scheduler only and still reads
    // back as 0.
    const Case cases[] = {
        {"30", 30, 30},    {"0", 1, 0}, {"4294967296", 86400, 5},
        {"abc", 86400, 5}, // unreadable: stored, scheduler keeps its interval
        {"+7", 7, 7},
    };
    for (const auto& c : cases) {
        const auto answer =
            call("update_setting", {{"key", "sync_interval_seconds"}, {"value", c.value}});
        EXPECT_EQ(answer.value, "null") << c.value;
        EXPECT_EQ(stored("sync_interval_seconds"), c.value);
        EXPECT_EQ(state->scheduler->interval_seconds(), c.applied) << c.value;
        EXPECT_EQ(json::parse(*call("get_settings").value)["sync_interval_seconds"], c.read_back);
    }
}

// Each call runs on a worker of its own, so the second of two writes of one key may reach the
// store first; the value stored is still the one written last, and other keys are not held up.
TEST_F(SettingsFixture, TheLaterOfTwoWritesOfOneKeyIsKeptWhateverOrderTheyRunIn) {
    const auto table = lib::CommandTable::standard();
    std::vector<std::function<void()>> workers;
    // The spawner only collects the jobs, so nothing is written until the loop below runs them.
    const lib::Spawner hold = [&](std::function<void()> job) { workers.push_back(std::move(job)); };
    std::vector<std::string> answers;
    const auto write = [&](const char* key, const char* value) {
        lib::CommandCall call{"update_setting", json{{"key", key}, {"value", value}},
                              caller->app_ptr(), [&](lib::CommandResult result) {
                                  answers.push_back(result ? std::string("ok") : result.error());
                              }};
        ASSERT_TRUE(table.invoke(std::move(call), state, hold));
    };
    write("max_cache_size_mb", "20");
    write("max_cache_size_mb", "2500");
    write("conflict_resolution", "keep_both");
    // Running backwards writes keep_both, then 2500, then 20. The job for 20 comes last but was
    // asked for first, so it must leave 2500 alone and still answer ok.
    for (auto job = workers.rbegin(); job != workers.rend(); ++job) {
        (*job)();
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"ok", "ok", "ok"}));
    EXPECT_EQ(stored("max_cache_size_mb"), "2500");
    EXPECT_EQ(stored("conflict_resolution"), "keep_both");

    // A later write still goes through after that.
    EXPECT_FALSE(call("update_setting", {{"key", "max_cache_size_mb"}, {"value", "300"}}).error);
    EXPECT_EQ(stored("max_cache_size_mb"), "300");
}

TEST_F(SettingsFixture, AutoStartSwitchesLaunchAtLoginOnlyForExactlyTrue) {
    ASSERT_EQ(call("update_setting", {{"key", "auto_start"}, {"value", "true"}}).value, "null");
    EXPECT_TRUE(caller->app().launch_at_login_enabled());
    // "True" is accepted and stored as given, yet it turns off what the line before turned on.
    ASSERT_EQ(call("update_setting", {{"key", "auto_start"}, {"value", "True"}}).value, "null");
    EXPECT_FALSE(caller->app().launch_at_login_enabled());
    EXPECT_EQ(stored("auto_start"), "True");
}

TEST_F(SettingsFixture, AnUnusableDriveFolderIsRefusedAndNothingIsStored) {
    const auto before = stored("drive_folder_path");
    // The last value is the directory that holds the default Drive folder, so an existing absolute
    // path can be refused too.
    for (const std::string& value :
         {std::string(), std::string("relative/drive"), std::string("/"), dir.path().string()}) {
        EXPECT_EQ(call("update_setting", {{"key", "drive_folder_path"}, {"value", value}}).error,
                  "Invalid drive folder path: " + value);
        EXPECT_EQ(call("set_drive_folder", {{"path", value}}).error,
                  "Invalid drive folder path: " + value);
    }
    EXPECT_EQ(stored("drive_folder_path"), before);
    EXPECT_TRUE(caller->app().events().empty());
}

TEST_F(SettingsFixture, DriveFolderQueriesAndInitialisation) {
    EXPECT_EQ(call("get_drive_folder").value, json(drive().string()).dump());
    EXPECT_EQ(call("is_drive_configured").value, "true");
    clear_settings();
    EXPECT_EQ(call("is_drive_configured").value, "false");
    // With no stored folder the query falls back to the default path, which is the fixture's own
    // folder, so only is_drive_configured shows the difference.
    EXPECT_EQ(call("get_drive_folder").value, json(drive().string()).dump());

    store("drive_folder_path", (dir.path() / "elsewhere" / "Drive").string());
    EXPECT_EQ(call("initialize_drive").value,
              json((dir.path() / "elsewhere" / "Drive").string()).dump());
    EXPECT_TRUE(fs::is_directory(dir.path() / "elsewhere" / "Drive" / "Contacts"));
}

} // namespace
} // namespace vantel::commands
