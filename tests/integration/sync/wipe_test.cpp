#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/connection.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/wipe.hpp"
#include "unit/lib/log_capture.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Wipe : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = database::open_database(dir.path() / "vantel.db");
        ASSERT_TRUE(opened);
        db = *opened;
        ASSERT_TRUE(db->set_setting("drive_folder_path", drive().string()));
    }
    void TearDown() override { make_tree_writable(dir.path()); }

    fs::path drive() const { return dir.path() / "Drive"; }
    fs::path recovered() const { return dir.path() / "data" / "recovered"; }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    ::vantel::testing::TempDir dir;
    std::shared_ptr<database::Database> db;
    ::vantel::testing::LogCapture logs;
};

// Read-only entries are made writable and removed; a link is removed as a link, its target
// outside the Drive stays; folders other than the managed ones stay; a missing managed folder
// is skipped without a line.
TEST_F(Wipe, RemovesOnlyTheManagedFoldersAndNeverFollowsLinks) {
    const fs::path outside = dir.path() / "outside" / "keep.txt";
    write(outside, "mine");
    write(drive() / "Contacts" / "Jane Doe" / "sub" / "read-only.txt", "x");
    fs::permissions(drive() / "Contacts" / "Jane Doe" / "sub" / "read-only.txt",
                    fs::perms::owner_read);
    fs::permissions(drive() / "Contacts" / "Jane Doe" / "sub",
                    fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(outside.parent_path(), drive() / "Contacts" / "link");
    write(drive() / "Other" / "notes.txt", "other");
    write(drive() / "loose.txt", "loose");
    set_immutable_flag(drive() / "Contacts");

    wipe_local_data(*db, recovered());

    EXPECT_FALSE(fs::exists(drive() / "Contacts"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(drive() / "Other" / "notes.txt"));
    EXPECT_TRUE(fs::exists(drive() / "loose.txt"));
    EXPECT_TRUE(logs.contains("wipe: removed " + (drive() / "Contacts").string()));
    EXPECT_FALSE(logs.contains("Companies"));
    EXPECT_TRUE(logs.contains("Wipe complete: managed folders removed and sync DB cleared"));
    // The untracked file was unsent work: it was moved out first.
    EXPECT_TRUE(logs.contains("unsent file(s) moved to"));
}

// A downloaded "synced" copy of the same size, not modified since the row's time and with no
// unfinished change (the queue names files by their full path), is on the service; anything
// else is kept.
TEST_F(Wipe, RecoversEverythingThatIsNotASyncedCopy) {
    const auto written_at = std::chrono::system_clock::now() + 1s;
    const auto written = utils::format_utc_millis(written_at);
    const auto row = [&](std::string id, std::string path, std::int64_t size, std::string status) {
        database::SyncStateRecord r;
        r.id = std::move(id);
        r.type = "file";
        r.account_id = "acc";
        r.name = fs::path(path).filename().string();
        r.local_path = std::move(path);
        r.size = size;
        r.is_downloaded = true;
        r.sync_status = std::move(status);
        r.local_updated_at = written;
        return r;
    };
    for (const auto* name : {"synced.txt", "edited.txt", "touched.txt", "queued.txt"}) {
        write(drive() / "General" / name, "12345");
    }
    write(drive() / "General" / "grown.txt", "123456");
    write(drive() / "General" / "new.txt", "new");
    write(drive() / "General" / "Thumbs.db", "litter");
    // Saved a moment after the row's time (our download's): the user's, however soon after.
    fs::last_write_time(drive() / "General" / "touched.txt",
                        fs::file_time_type::clock::from_sys(written_at + 900ms));
    ASSERT_TRUE(db->upsert_sync_state(row("1", "General/synced.txt", 5, "synced")));
    ASSERT_TRUE(db->upsert_sync_state(row("2", "General/grown.txt", 5, "synced")));
    ASSERT_TRUE(db->upsert_sync_state(row("3", "General/edited.txt", 5, "modified")));
    ASSERT_TRUE(db->upsert_sync_state(row("4", "General/touched.txt", 5, "synced")));
    ASSERT_TRUE(db->upsert_sync_state(row("5", "General/queued.txt", 5, "synced")));
    const auto change = db->queue_local_change(
        "update", "file", "5", (drive() / "General" / "queued.txt").string(), std::nullopt);
    ASSERT_TRUE(change);
    ASSERT_TRUE(db->abandon_change(*change, "Rejected: Forbidden"));

    const auto outcome = recover_unsent_work(*db, drive(), recovered());

    ASSERT_TRUE(outcome.folder);
    EXPECT_EQ(outcome.moved, 5u);
    for (const auto* name : {"grown.txt", "edited.txt", "touched.txt", "queued.txt", "new.txt"}) {
        EXPECT_TRUE(fs::exists(*outcome.folder / "General" / name)) << name;
    }
    EXPECT_TRUE(fs::exists(drive() / "General" / "synced.txt"));
    EXPECT_FALSE(fs::exists(*outcome.folder / "General" / "Thumbs.db"));
}

} // namespace
} // namespace vantel::sync
