/*
 * Gives tests a temporary Drive folder, a real store and a watcher whose effects can be observed
 * without a real trash. SetUp builds the folder and the database and hands the watcher its
 * overrides; a test then calls start(), changes files and polls the queue with eventually(), or
 * passes context() to code that needs the same store, registry, clock and trash directly. TearDown
 * stops the watcher before the folder goes.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "database/connection.hpp"
#include "fixtures/inside_folder.hpp"
#include "framework/recording_app_handle.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/local/local_watcher.hpp"
#include "unit/sync/manual_clock.hpp"

namespace vantel::sync::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for a condition with a generous limit, polling.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 15s) {
    // The limit runs on the real steady clock, not on the fixture's ManualClock, so advancing that
    // one neither shortens nor ends the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the limit, so a condition that came true during the final sleep still
    // counts; with a limit of zero this is the only look.
    return condition();
}

// A temp Drive folder, a real store, a registry and clocks of its own, and the watcher slot.
class LocalSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        base = fs::temp_directory_path() /
               ("vantel_sync_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remove_tree(base);
        drive = base / "Drive";
        fs::create_directories(drive / "General");
        fs::create_directories(drive / "Contacts");
        auto opened = database::open_database(base / "vantel.db");
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = *opened;
        ASSERT_TRUE(db->set_setting("drive_folder_path", drive.string()));
        // The folder the store resolves must lie under the temporary base before a watcher is put
        // on it; otherwise a test could work on a real Drive folder.
        ASSERT_TRUE(vantel::testing::resolves_inside(base, db->resolve_drive_folder()));
        slot = std::make_unique<DriveWatcher>(drive.string(), db);
        // The watcher gets the registry by address and a callback that captures this, so watching
        // must end while the fixture's members still exist; TearDown sees to that.
        slot->set_context_overrides(&registry, clock,
                                    [this](const std::string& path) { return fake_trash(path); });
    }

    void TearDown() override {
        // The slot is null when a failed assertion ended SetUp early, and TearDown still runs
        // then.
        if (slot) {
            stop_watching(*slot);
        }
        remove_tree(base);
    }

    static void remove_tree(const fs::path& path) {
        std::error_code ec;
        // A folder that carries the immutable flag cannot be emptied or removed, so the flag is
        // cleared on the roots before remove_all.
        for (const auto& root : {"Contacts", "Companies"}) {
            clear_immutable_flag(path / "Drive" / root);
        }
        fs::remove_all(path, ec);
    }

    void start() {
        start_local_watcher(*slot, LocalChangeHooks{wake, [this] { return app; }});
        ASSERT_TRUE(slot->running());
    }

    LocalChangeContext context() {
        return LocalChangeContext{db, drive.string(), &registry, clock,
                                  [this](const std::string& p) { return fake_trash(p); }};
    }

    // Moves the item to "trash" beside the Drive, keeping only its file name. The lock covers
    // calls from another thread than the test's, and the original path is recorded only once the
    // rename has worked, so a refused or failed call leaves no trace in the list.
    std::expected<void, std::string> fake_trash(const std::string& path) {
        std::lock_guard lock(trash_mutex);
        if (!trash_available) {
            return std::unexpected(std::string("Trash not supported"));
        }
        fs::create_directories(base / "trash");
        std::error_code ec;
        fs::rename(path, base / "trash" / fs::path(path).filename(), ec);
        if (ec) {
            return std::unexpected(ec.message());
        }
        trashed.push_back(path);
        return {};
    }

    database::SyncStateRecord row(std::string id, std::string type, std::string local_path,
                                  std::optional<std::string> contact = std::nullopt) {
        database::SyncStateRecord r;
        r.id = std::move(id);
        r.type = std::move(type);
        r.account_id = "acc";
        r.contact_id = std::move(contact);
        // The name has to be taken here, as the next statement moves the path away.
        r.name = fs::path(local_path).filename().string();
        r.local_path = std::move(local_path);
        r.is_downloaded = true;
        r.sync_status = "synced";
        r.last_synced_at = "2020-01-01T00:00:00.000Z";
        return r;
    }

    // A tracked file: its row and its content on disk.
    void track_file(const std::string& id, const std::string& rel, const std::string& content,
                    std::optional<std::string> contact = std::nullopt) {
        fs::create_directories((drive / rel).parent_path());
        std::ofstream(drive / rel, std::ios::binary) << content;
        auto r = row(id, "file", rel, std::move(contact));
        // The size is the content's byte count, so row and disk agree: "aaaaa" gives 5.
        r.size = static_cast<std::int64_t>(content.size());
        ASSERT_TRUE(db->upsert_sync_state(r));
    }

    void track_folder(const std::string& id, const std::string& type, const std::string& rel,
                      std::optional<std::string> contact = std::nullopt) {
        fs::create_directories(drive / rel);
        ASSERT_TRUE(db->upsert_sync_state(row(id, type, rel, std::move(contact))));
    }

    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // A failed read of the queue comes back as an empty list.
    std::vector<database::ChangeQueueEntry> pending() {
        auto list = db->list_pending_changes();
        return list ? *list : std::vector<database::ChangeQueueEntry>{};
    }

    bool pending_count_is(std::size_t n) { return pending().size() == n; }

    // Writes an untracked file and waits for its upload: the task has then handled every event
    // caused before it (one channel, one consumer, in order).
    void barrier(const std::string& name) {
        // The name must be new to the test, since an upload still pending under the same name
        // would end the wait at once. The entry stays in the queue, so later counts include it.
        write(drive / "General" / name, "x");
        ASSERT_TRUE(eventually([&] {
            for (const auto& entry : pending()) {
                if (entry.local_path == full("General/" + name)) {
                    return true;
                }
            }
            return false;
        })) << name;
    }

    std::optional<database::SyncStateRecord> state(const std::string& id) {
        auto r = db->get_sync_state(id);
        return r ? *r : std::nullopt;
    }

    std::size_t files_changed() { return app->events_named("files_changed").size(); }

    // Lets the task see a quiet spell after moving the clock past the pairing window.
    void expire_held_removals() { clock->advance(3s); }

    // Queue entries of local changes hold full paths while sync rows hold paths relative to the
    // Drive; this turns the second into the first for comparing.
    std::string full(const std::string& rel) const { return (drive / rel).string(); }

    fs::path base;
    fs::path drive;
    std::shared_ptr<database::Database> db;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after the clock because it is initialised from it.
    SelfWriteRegistry registry{clock};
    std::shared_ptr<runtime::WakeSignal> wake = std::make_shared<runtime::WakeSignal>();
    std::shared_ptr<framework::RecordingAppHandle> app =
        std::make_shared<framework::RecordingAppHandle>();
    std::unique_ptr<DriveWatcher> slot;
    std::mutex trash_mutex;
    bool trash_available = true;
    std::vector<std::string> trashed;

    // Returns a copy made under the lock, so a test can look through it while the watcher may
    // still add paths.
    std::vector<std::string> trashed_paths() {
        std::lock_guard lock(trash_mutex);
        return trashed;
    }
};

} // namespace vantel::sync::testing
