#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

#include "commands/drive_move.hpp"
#include "commands/session_services.hpp"
#include "integration/commands/app_fixture.hpp"

namespace vantel::commands {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::json;
namespace fs = std::filesystem;

// A folder on another file system than the test's own, removed at the end; empty when there is
// none.
struct OtherVolume {
    vantel::testing::TempDir here;
    fs::path path;
    explicit OtherVolume(const fs::path& near) {
        struct stat a {};
        struct stat b {};
        if (::stat(near.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev) {
            path = fs::path("/dev/shm") / here.path().filename();
        }
    }
    ~OtherVolume() {
        std::error_code ec;
        if (!path.empty()) {
            fs::remove_all(path, ec);
        }
    }
};

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A Drive with a contact's file, a loose file, a hidden file and a link, watched.
struct DriveMove : AppFixture {
    static constexpr fs::file_time_type kMemoTime{
        std::chrono::nanoseconds(1'700'000'000'123'456'789)};

    void SetUp() override {
        AppFixture::SetUp();
        write(drive() / "Contacts" / "Ann Lee" / "brief.pdf", "brief");
        write(drive() / "General" / "memo.txt", "memo");
        write(drive() / ".hidden", "h");
        fs::create_symlink("General/memo.txt", drive() / "memo-link");
        fs::permissions(drive() / "General" / "memo.txt", fs::perms(0640));
        fs::last_write_time(drive() / "General" / "memo.txt", kMemoTime);
        // The protected root folder, as the engine leaves it.
        fs::permissions(drive() / "Contacts",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        sync::start_local_watcher(*state->drive_watcher, {});
    }

    std::vector<std::pair<std::string, json>> events() {
        std::vector<std::pair<std::string, json>> seen;
        for (const auto& e : caller->app().events()) {
            seen.emplace_back(e.name, json::parse(e.payload.dump()));
        }
        return seen;
    }

    std::vector<database::ChangeQueueEntry> pending_rows() {
        auto rows = state->db->list_pending_changes();
        return rows ? *rows : std::vector<database::ChangeQueueEntry>{};
    }

    void expect_moved_to(const fs::path& target) {
        EXPECT_EQ(read(target / "Contacts" / "Ann Lee" / "brief.pdf"), "brief");
        EXPECT_EQ(read(target / "General" / "memo.txt"), "memo");
        EXPECT_EQ(fs::status(target / "General" / "memo.txt").permissions(), fs::perms(0640));
        // Its time too: a moved file whose time changed would look edited to the sync.
        EXPECT_EQ(fs::last_write_time(target / "General" / "memo.txt"), kMemoTime);
        EXPECT_EQ(read(target / ".hidden"), "h");
        EXPECT_TRUE(fs::is_symlink(target / "memo-link"));
        EXPECT_EQ(fs::read_symlink(target / "memo-link"), "General/memo.txt");
        EXPECT_FALSE(fs::exists(drive()));
        EXPECT_EQ(stored("drive_folder_path"), target.string());
        EXPECT_EQ(state->sync_engine->drive_root(), target.string());
        EXPECT_EQ(state->drive_watcher->drive_path(), target.string());
        EXPECT_TRUE(state->drive_watcher->running());
        const std::vector<std::pair<std::string, json>> expected = {
            {"drive_move_started", target.string()}, {"drive_move_completed", target.string()}};
        EXPECT_EQ(events(), expected);
    }
};

TEST_F(DriveMove, MovesTheContentsAndFollowsWithSettingEngineWatcherAndQueue) {
    const auto queued = *state->db->queue_local_change(
        "upload", "file", std::nullopt, (drive() / "General" / "memo.txt").string(), "{}");
    const auto unrelated = *state->db->queue_local_change("upload", "file", std::nullopt,
                                                          drive().string() + " Old/x.txt", "{}");
    const auto target = dir.path() / "new home" / "Drive";

    EXPECT_EQ(call("set_drive_folder", {{"path", target.string()}}).value, "null");
    expect_moved_to(target);

    std::map<std::int64_t, std::string> paths;
    for (const auto& row : pending_rows()) {
        paths[row.id] = row.local_path.value_or("");
    }
    EXPECT_EQ(paths[queued], (target / "General" / "memo.txt").string());
    EXPECT_EQ(paths[unrelated], drive().string() + " Old/x.txt");

    // The watcher is armed on the new folder: a new file there is queued.
    write(target / "General" / "fresh.txt", "fresh");
    const auto fresh = (target / "General" / "fresh.txt").string();
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        std::this_thread::sleep_for(100ms);
        for (const auto& row : pending_rows()) {
            seen = seen || row.local_path == fresh;
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(DriveMove, MovesAcrossFileSystemsByCopying) {
    struct stat here {};
    struct stat shm {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    vantel::testing::TempDir other_base;
    const auto other = fs::path("/dev/shm") / other_base.path().filename();
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{other};
    const auto target = other / "Drive";

    EXPECT_EQ(call("set_drive_folder", {{"path", target.string()}}).value, "null");
    expect_moved_to(target);
}

TEST_F(DriveMove, RefusesBeforeAnythingMoves) {
    write(dir.path() / "busy" / ".only-hidden", "x");
    fs::create_directories(dir.path() / "empty");
    const auto inside = drive() / "General" / "deeper";
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir.path() / "busy", "Target folder is not empty: " + (dir.path() / "busy").string()},
        {inside, "Target folder is inside the current Drive folder: " + inside.string()},
        {dir.path(), "Invalid drive folder path: " + dir.path().string()}, // the home folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("set_drive_folder", {{"path", c.path.string()}}).error, c.error);
    }
    // A Drive inside the requested folder.
    store("drive_folder_path", (dir.path() / "empty" / "Drive").string());
    EXPECT_EQ(call("set_drive_folder", {{"path", (dir.path() / "empty").string()}}).error,
              "Target folder contains the current Drive folder: " +
                  (dir.path() / "empty").string());

    EXPECT_TRUE(events().empty());
    EXPECT_EQ(read(drive() / "General" / "memo.txt"), "memo");
    EXPECT_FALSE(fs::exists(inside));
}

TEST_F(DriveMove, TheSameFolderOnlyStoresTheText) {
    const auto with_slash = drive().string() + "/";
    EXPECT_EQ(call("set_drive_folder", {{"path", with_slash}}).value, "null");
    EXPECT_EQ(stored("drive_folder_path"), with_slash);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(read(drive() / "General" / "memo.txt"), "memo");
    EXPECT_TRUE(state->drive_watcher->running());
}

TEST_F(DriveMove, AMissingDriveFolderStillMovesTheSetting) {
    sync::stop_watching(*state->drive_watcher);
    fs::permissions(drive() / "Contacts", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(drive());
    const auto target = dir.path() / "fresh" / "Drive";
    EXPECT_EQ(call("set_drive_folder", {{"path", target.string()}}).value, "null");
    EXPECT_TRUE(fs::is_directory(target / "Contacts"));
    EXPECT_EQ(stored("drive_folder_path"), target.string());
    EXPECT_EQ(caller->app().events().back().name, "drive_move_completed");
}

// Two moves to different folders at once: the second is refused while the first runs (held
// here at the watcher slot), so the files, the setting and the queued change all follow the
// first, and nothing queued is left naming a folder outside the Drive.
TEST_F(DriveMove, ASecondMoveWhileOneRunsIsRefusedAndChangesNothing) {
    const auto memo = (drive() / "General" / "memo.txt").string();
    ASSERT_TRUE(state->db->queue_local_change("upload", "file", std::nullopt, memo, "{}"));
    const auto first = dir.path() / "first" / "Drive";
    const auto second = dir.path() / "second" / "Drive";

    std::optional<lib::DriveWatcherGuard> slot(state->hold_drive_watcher());
    auto first_answer = std::async(std::launch::async, [&] {
        return call("set_drive_folder", {{"path", first.string()}});
    });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (events().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(events().empty()) << "the first move did not start";
    auto second_answer = std::async(std::launch::async, [&] {
        return call("set_drive_folder", {{"path", second.string()}});
    });
    // Refused at once; a second move that waits instead goes on once the first is let through.
    (void)second_answer.wait_for(5s);
    slot.reset();
    const auto one = first_answer.get();
    const auto two = second_answer.get();

    EXPECT_EQ(one.value, "null") << one.error.value_or("");
    EXPECT_EQ(two.error, "A Drive folder move is already in progress");
    expect_moved_to(first);
    EXPECT_FALSE(fs::exists(second));
    ASSERT_EQ(pending_rows().size(), 1U);
    EXPECT_EQ(pending_rows()[0].local_path, (first / "General" / "memo.txt").string());
}

// Whatever stops the move, the watcher is back on the current Drive, and a file saved next is
// queued.
TEST_F(DriveMove, AFailedMoveWatchesTheCurrentDriveAgain) {
    write(dir.path() / "a file", "not a folder");
    const auto target = dir.path() / "a file" / "Drive";
    EXPECT_TRUE(call("set_drive_folder", {{"path", target.string()}})
                    .error.value_or("")
                    .starts_with("Failed to create target directory: "));
    EXPECT_EQ(stored("drive_folder_path"), drive().string());
    EXPECT_EQ(state->drive_watcher->drive_path(), drive().string());
    EXPECT_TRUE(state->drive_watcher->running());

    write(drive() / "General" / "next.txt", "saved after the failed move");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (pending_rows().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(pending_rows().size(), 1U);
    EXPECT_EQ(pending_rows()[0].local_path, (drive() / "General" / "next.txt").string());
}

// Across file systems an entry that cannot be copied is found before anything is copied: the
// move fails naming it, the target is left as it was, the Drive stays whole and watched.
TEST_F(DriveMove, ACrossVolumeMoveMeetingAFifoLeavesBothSidesAsTheyWere) {
    OtherVolume other(dir.path());
    if (other.path.empty()) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const auto pipe = drive() / "General" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto target = other.path / "Drive";

    EXPECT_EQ(call("set_drive_folder", {{"path", target.string()}}).error,
              "Failed to move files: " + pipe.string() + ": not a regular file or folder");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read(drive() / "Contacts" / "Ann Lee" / "brief.pdf"), "brief");
    EXPECT_EQ(read(drive() / "General" / "memo.txt"), "memo");
    EXPECT_TRUE(fs::is_symlink(drive() / "memo-link"));
    EXPECT_EQ(stored("drive_folder_path"), drive().string());
    EXPECT_TRUE(state->drive_watcher->running());
    EXPECT_EQ(events().back().first, "drive_move_failed");
}

// The page's session check (which ensures the Drive and starts the watcher) and the file list
// land while a large Drive is copied to another file system: neither re-creates or watches the
// old folder, and no file is marked as missing.
TEST_F(DriveMove, SessionChecksAndListingsDuringTheMoveChangeNothing) {
    OtherVolume other(dir.path());
    if (other.path.empty()) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    sync::stop_watching(*state->drive_watcher); // the files are the store's from the start
    std::vector<database::SyncStateRecord> rows;
    for (int i = 0; i < 3000; ++i) {
        const std::string rel = fmt::format("General/bulk/f{}.pdf", i);
        write(drive() / rel, "content");
        database::SyncStateRecord row;
        row.id = fmt::format("id{}", i);
        row.type = "file";
        row.name = fmt::format("f{}.pdf", i);
        row.local_path = rel;
        row.size = 7;
        row.is_downloaded = true;
        rows.push_back(row);
    }
    ASSERT_TRUE(state->db->upsert_sync_states_batch(rows));
    sync::start_local_watcher(*state->drive_watcher, {});
    const auto target = other.path / "Drive";

    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::thread page([&] {
        while (!done) {
            ensure_drive(*state);
            start_local_watcher(*state);
            (void)call("list_synced_files");
            ++checks;
        }
    });
    while (checks == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // The next check starts at once and lands in the move (where it waits for the move).
    const auto answer = call("set_drive_folder", {{"path", target.string()}});
    done = true;
    page.join();
    ASSERT_EQ(answer.value, "null") << answer.error.value_or("");
    EXPECT_GE(checks.load(), 2);

    EXPECT_FALSE(fs::exists(drive())) << "the old Drive was re-created during the move";
    EXPECT_EQ(state->drive_watcher->drive_path(), target.string());
    EXPECT_TRUE(state->drive_watcher->running());
    const auto stored_rows = *state->db->list_file_states();
    EXPECT_TRUE(std::all_of(stored_rows.begin(), stored_rows.end(),
                            [](const auto& row) { return row.is_downloaded; }));
    EXPECT_TRUE(pending_rows().empty());
    EXPECT_EQ(read(target / "General" / "bulk" / "f2999.pdf"), "content");
}

} // namespace
} // namespace vantel::commands
