/*
 * Runs setup_app against a temporary folder tree and checks what it leaves behind: folders and
 * database on disk, the registered state, the threads asked for, the tray menu, the log and the
 * launch-at-login switch. SetupFixture supplies a SetupContext whose callbacks record what they
 * are given or fail on request. A test therefore sets the flags or seeds the database first, calls
 * setup_app once, and then reads the fixture and the returned state. Jobs started through the
 * fixture run on real threads, which its destructor has to wind down.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <mutex>
#include <thread>
#include <utility>

#include "database/connection.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/setup.hpp"
#include "lib/tray.hpp"
#include "services/api_client.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "sync/local/local_watcher.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::lib {
namespace {

using framework::RecordingAppHandle;
using testing::LogCapture;
using testing::TempDir;

// Set-up against a temporary XDG tree, with the framework's parts recorded.
struct SetupFixture {
    // Declared first, so it is destroyed last: the registry and the state it holds go before the
    // folder their files live in.
    TempDir home;
    StateRegistry registry;
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    // Names in call order, noted even for a start that is made to fail.
    std::vector<std::string> threads_started;
    // Guards spawned, which a running job can extend from its own thread while the test thread
    // reads it.
    std::mutex spawned_mutex;
    // No joinable thread may be left here when the fixture dies, since destroying one ends the
    // process.
    std::vector<std::thread> spawned;
    std::optional<framework::TrayMenu> tray;
    bool fail_scanner = false;
    bool fail_deep_link = false;
    bool listening = false;

    ~SetupFixture() {
        // The print auto-start task spawns the forwarding task, which runs until the watcher
        // is dropped: wait for the first, drop the watcher, then wait for the rest.
        auto take = [this] {
            std::lock_guard lock(spawned_mutex);
            // Moves the vector out under the lock so that joining happens without it. A job being
            // joined may call spawn, which takes the same mutex, and it would also grow the vector
            // during the loop.
            return std::exchange(spawned, {});
        };
        for (auto& thread : take()) {
            thread.join();
        }
        // The registry is empty when set-up ended early, as in the cache-folder test, and there is
        // then no watcher to drop.
        if (auto state = registry.get()) {
            std::lock_guard lock(state->print_watcher->mutex);
            state->print_watcher->value.reset();
        }
        for (auto& thread : take()) {
            thread.join();
        }
    }

    platform::UserFolders folders() const {
        return {home.path() / "data" / "com.vantel.desktop",
                home.path() / "config" / "com.vantel.desktop",
                home.path() / "cache" / "com.vantel.desktop"};
    }

    // The callbacks capture this and the registry goes in by address, so the fixture must outlive
    // whatever set-up keeps of them. The failure flags are read when a callback runs, not when the
    // context is built.
    SetupContext context() {
        SetupContext context;
        context.app = app;
        context.folders = folders();
        context.registry = &registry;
        context.spawn = [this](std::function<void()> job) {
            std::lock_guard lock(spawned_mutex);
            spawned.emplace_back(std::move(job));
        };
        context.start_thread =
            [this](const std::string& name,
                   std::function<void()> body) -> std::expected<void, std::string> {
            threads_started.push_back(name);
            if (name == "scanner-thread" && fail_scanner) {
                return std::unexpected(std::string("Resource temporarily unavailable"));
            }
            // Detached, unlike the spawned jobs: the destructor does not wait for these bodies.
            std::thread(std::move(body)).detach();
            return {};
        };
        context.create_tray =
            [this](const framework::TrayMenu& menu) -> std::expected<void, std::string> {
            tray = menu;
            return {};
        };
        context.register_deep_link_schemes = [this]() -> std::expected<void, std::string> {
            if (fail_deep_link) {
                return std::unexpected(std::string("xdg-mime not found"));
            }
            return {};
        };
        context.listen_for_deep_links = [this] { listening = true; };
        return context;
    }
};

TEST(SetupApp, BuildsTheStateAndStartsWhatRunsFromTheStart) {
    SetupFixture f;
    LogCapture logs;
    auto state = setup_app(f.context());
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ(f.registry.get(), *state);

    const auto folders = f.folders();
    for (const auto& folder : {folders.data, folders.config, folders.cache, folders.data / "logs",
                               folders.data / "offline_queue"}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(folders.data / "vantel.db"));
    EXPECT_EQ((*state)->db_path, folders.data / "vantel.db");
    EXPECT_EQ((*state)->logs_dir, folders.data / "logs");
    // The seeded interval is 30 seconds; the scheduler is built but not running.
    EXPECT_EQ((*state)->scheduler->interval_seconds(), 30u);
    EXPECT_FALSE((*state)->scheduler->is_running());
    EXPECT_EQ((*state)->sync_engine->app_handle(), f.app);
    ASSERT_TRUE((*state)->api_client);
    EXPECT_FALSE((*state)->drive_watcher->running());
    {
        // The sender is present only if the scanner thread could be started; the next test finds
        // it empty after a failed start.
        std::lock_guard lock((*state)->scanner_sender->mutex);
        EXPECT_TRUE((*state)->scanner_sender->value.has_value());
    }
    EXPECT_EQ(f.threads_started, (std::vector<std::string>{"scanner-thread", ""}));
    // An empty optional compares unequal to a menu, so this also shows that create_tray was
    // called.
    EXPECT_EQ(f.tray, build_tray_menu(false));
    EXPECT_TRUE(f.listening);
    EXPECT_TRUE(f.spawned.empty()); // print capture is off by default

    const auto text = logs.joined();
    for (const char* line :
         {"App data directory: \"", "Database initialized at \"", "Scanner service initialized",
          "System tray created", "Deep link protocol registered"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // For an absent line find returns npos, the largest value, which could satisfy the comparison.
    // The order checks therefore rely on the loop above having found each line.
    EXPECT_LT(text.find("App data directory"), text.find("Database initialized at"));
    EXPECT_LT(text.find("Scanner service initialized"), text.find("System tray created"));
}

TEST(SetupApp, ScannerAndDeepLinkFailuresAreNotFatal) {
    SetupFixture f;
    f.fail_scanner = true;
    f.fail_deep_link = true;
    LogCapture logs;
    auto state = setup_app(f.context());
    ASSERT_TRUE(state) << state.error();
    {
        std::lock_guard lock((*state)->scanner_sender->mutex);
        EXPECT_FALSE((*state)->scanner_sender->value.has_value());
    }
    // The last part is the text returned by the fixture's start_thread; set-up puts the words
    // before it.
    EXPECT_TRUE(logs.contains("Scanner service init failed (non-fatal): Failed to spawn scanner "
                              "thread: Resource temporarily unavailable"));
    EXPECT_TRUE(logs.contains("Deep link registration failed (non-fatal): xdg-mime not found"));
    // The listener is installed even though registering the schemes failed just before.
    EXPECT_TRUE(f.listening);
}

TEST(SetupApp, ACacheFolderThatCannotBeCreatedEndsSetUpBeforeTheDatabase) {
    SetupFixture f;
    std::filesystem::create_directories(f.home.path() / "cache");
    // A regular file in the folder's place makes the directory creation fail for root too, which
    // removing permissions would not do.
    std::ofstream(f.home.path() / "cache" / "com.vantel.desktop") << "not a folder";
    auto state = setup_app(f.context());
    ASSERT_FALSE(state);
    EXPECT_FALSE(std::filesystem::exists(f.folders().data / "vantel.db"));
    EXPECT_FALSE(f.registry.get());
}

TEST(SetupApp, ReadsTheIntervalAndThePrintSwitchFromTheStore) {
    struct Case {
        const char* interval;
        std::uint64_t seconds;
        const char* print_enabled;
        bool autostart;
    };
    // The interval is stored as text: "0" comes out as 1, "+15" as 15, "-5" as 5, and 4294967296
    // as 86400. The print switch counts as on only for the exact text "true", so "1", "TRUE" and
    // an empty value start nothing.
    for (const auto& c : {Case{"0", 1, "1", false}, Case{"+15", 15, "true", true},
                          Case{"-5", 5, "TRUE", false}, Case{"4294967296", 86400, "", false}}) {
        SCOPED_TRACE(c.interval);
        SetupFixture f;
        {
            // The folder must exist before the database file can be created in it. The block ends
            // this use of the store before setup_app opens the same file.
            std::filesystem::create_directories(f.folders().data);
            auto db = database::open_database(f.folders().data / "vantel.db");
            ASSERT_TRUE(db);
            ASSERT_TRUE((*db)->set_setting("sync_interval_seconds", c.interval));
            ASSERT_TRUE((*db)->set_setting("print_enabled", c.print_enabled));
            ASSERT_TRUE((*db)->set_setting("print_folder_path",
                                           (f.home.path() / "Print to Vantel").string()));
        }
        auto state = setup_app(f.context());
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ((*state)->scheduler->interval_seconds(), c.seconds);
        {
            // The auto-start task may be adding a thread at this moment, hence the lock. Finished
            // threads stay in the vector, so the check does not depend on how fast the job ran.
            std::lock_guard lock(f.spawned_mutex);
            EXPECT_EQ(!f.spawned.empty(), c.autostart); // the auto-start task
        }
    }
}

TEST(SetupApp, LaunchAtLoginIsMadeToMatchTheStoredSwitch) {
    struct Case {
        std::optional<std::string> stored; // none: a fresh install (seeded "true")
        bool registered_before;
        bool registered_after;
    };
    // Each case begins with the opposite of the expected registration, so it passes only if set-up
    // really changes it. "True" is not the exact text "true" and switches the registration off, as
    // "false" does.
    for (const auto& c : {Case{std::nullopt, false, true}, Case{"true", false, true},
                          Case{"false", true, false}, Case{"True", true, false}}) {
        SCOPED_TRACE(c.stored.value_or("fresh install"));
        SetupFixture f;
        if (c.stored) {
            std::filesystem::create_directories(f.folders().data);
            auto db = database::open_database(f.folders().data / "vantel.db");
            ASSERT_TRUE(db);
            ASSERT_TRUE((*db)->set_setting("auto_start", *c.stored));
        }
        ASSERT_TRUE(f.app->set_launch_at_login(c.registered_before));
        auto state = setup_app(f.context());
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(f.app->launch_at_login_enabled(), c.registered_after);
    }
}

} // namespace
} // namespace vantel::lib
