/*
 * Checks the "open_drive" choice of the tray menu: the folder comes from the store or falls back
 * to one under HOME, is created if absent, and is then opened through the app handle. The work has
 * two halves that DriveFixture keeps apart. on_tray_menu_event hands over a job on the calling
 * thread, and the job, which reads the store, runs only when the test calls it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/tray.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::lib {
namespace {

using framework::RecordingAppHandle;
using testing::LogCapture;
using testing::TempDir;

// A throwaway HOME, so that the default Drive folder lands in the test's folder.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        if (const char* old = std::getenv("HOME")) {
            // Copied before setenv, which may invalidate the pointer that getenv returned.
            old_ = old;
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    // Puts the old value back, or removes the variable if there was none: an unset HOME is not the
    // same as an empty one.
    ~ScopedHome() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // A copy would restore HOME a second time, possibly while the first object is still in use.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> old_;
};

struct DriveFixture {
    TempDir dir;
    // Needs dir to be built already, so it must stay below it.
    ScopedHome home{dir.path()};
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    RecordingAppHandle app;
    std::vector<std::function<void()>> jobs; // what the menu handed to a worker

    DriveFixture() {
        auto db = database::open_database(dir.path() / "vantel.db");
        EXPECT_TRUE(db) << db.error().to_string();
        state->db = *db;
    }

    // Chooses "Open Vantel Drive" and then runs the worker's job, as the executor would.
    void open_drive() {
        on_tray_menu_event(app, state, "open_drive",
                           [this](std::function<void()> job) { jobs.push_back(std::move(job)); });
        // The list is emptied before the jobs run, so a second open_drive call runs just its own
        // job.
        for (auto& job : std::exchange(jobs, {})) {
            job();
        }
    }
};

TEST(TrayOpenDrive, OpensTheConfiguredFolderAndCreatesItFirst) {
    DriveFixture f;
    // Both levels are absent, so creating only the last one would fail.
    const auto drive = f.dir.path() / "My Drive" / "nested";
    ASSERT_TRUE(f.state->db->set_setting("drive_folder_path", drive.string()));
    f.open_drive();
    EXPECT_TRUE(std::filesystem::is_directory(drive));
    EXPECT_EQ(f.app.opened(), std::vector<std::string>{drive.string()});
}

TEST(TrayOpenDrive, NeverActsOnAnUnusableStoredFolder) {
    for (const char* stored : {"", "relative/drive", "/"}) {
        SCOPED_TRACE(stored);
        DriveFixture f;
        ASSERT_TRUE(f.state->db->set_setting("drive_folder_path", stored));
        const auto cwd = std::filesystem::current_path();
        // The attempt is recorded even though it fails, so the count of one below also shows that
        // no other folder is tried afterwards.
        f.app.fail_opens_with("not opened in this test");
        f.open_drive();
        ASSERT_EQ(f.app.opened().size(), 1u);
        EXPECT_EQ(f.app.opened()[0], (f.dir.path() / "Vantel Drive").string());
        EXPECT_TRUE(std::filesystem::is_directory(f.dir.path() / "Vantel Drive"));
        // Using the stored relative path would have created this folder below the working
        // directory.
        EXPECT_FALSE(std::filesystem::exists(cwd / "relative"));
    }
}

// The store can be held for seconds by a snapshot build: the main thread must not wait for it.
TEST(TrayOpenDrive, TheStoreIsReadOffTheMainThread) {
    DriveFixture f;
    const auto drive = f.dir.path() / "Drive";
    ASSERT_TRUE(f.state->db->set_setting("drive_folder_path", drive.string()));
    std::promise<void> held;
    std::promise<void> release;
    // Keeps the store occupied from inside with_connection until release is set.
    std::thread holder([&] {
        (void)f.state->db->with_connection([&](database::Connection&) -> database::DbResult<void> {
            held.set_value();
            release.get_future().wait();
            return {};
        });
    });
    // Without this wait the menu event could come before the store is held, and the test would
    // prove nothing.
    held.get_future().wait();
    const auto started = std::chrono::steady_clock::now();
    on_tray_menu_event(f.app, f.state, "open_drive",
                       [&](std::function<void()> job) { f.jobs.push_back(std::move(job)); });
    // Reading the store here would wait until the release below: never, within the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Up to the join the checks are EXPECT: an ASSERT would return with holder still joinable and
    // end the process.
    EXPECT_TRUE(f.app.opened().empty());
    // The job needs the store, so running it on this thread before the release would block for
    // good.
    release.set_value();
    holder.join();
    ASSERT_EQ(f.jobs.size(), 1u);
    f.jobs.front()();
    EXPECT_EQ(f.app.opened(), std::vector<std::string>{drive.string()});
}

TEST(TrayOpenDrive, ALaunchFailureIsLoggedAndNothingElse) {
    DriveFixture f;
    ASSERT_TRUE(f.state->db->set_setting("drive_folder_path", (f.dir.path() / "Drive").string()));
    f.app.fail_opens_with("no default application");
    // Created after the setting is written, so the exact list below holds just the lines of the
    // menu choice.
    LogCapture logs;
    f.open_drive();
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "info vantel_desktop_lib::tray: Opening Vantel Drive folder",
                                "error vantel_desktop_lib::tray: Failed to open drive folder: no "
                                "default application"}));
    EXPECT_TRUE(f.app.events().empty());
}

} // namespace
} // namespace vantel::lib
