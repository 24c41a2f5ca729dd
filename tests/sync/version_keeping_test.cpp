#include "sync/sync_harness.hpp"

#include <glib.h>

#include "database/sync_writes.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/conflicts.hpp"

// Scenarios where a version of a file used to be lost, written over, sent to the wrong place or
// written outside the Drive, and the cycles that used to stall on one item for ever.
namespace vantel::sync::harness {
namespace {

class VersionKeeping : public SyncHarness {
public:
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    // Both sides edit file `i` of `ids`: "local i" on disk (queued), then "remote i" on the
    // service.
    void edit_both_sides(const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            local_write(path_of(ids[i]), "local " + std::to_string(i));
        }
        settle();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            remote_edit(ids[i], "remote " + std::to_string(i));
        }
    }

    // Entries beside the Drive folder that the scenario did not make.
    std::vector<std::string> written_outside_the_drive() {
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
            if (it->path() == drive) {
                it.disable_recursion_pending();
            } else if (it->path().filename().string().find("escaped") != std::string::npos) {
                found.push_back(it->path().string());
            }
        }
        return found;
    }

    std::size_t remote_activity_rows() {
        auto list = db->list_recent_activity(-1);
        EXPECT_TRUE(list);
        std::size_t n = 0;
        for (const auto& entry : list.value_or(std::vector<database::ChangeQueueEntry>{})) {
            n += entry.origin == database::ChangeOrigin::Remote ? 1 : 0;
        }
        return n;
    }
};

// "Keep both" by the setting: every local version stays, as a copy in the file's own folder,
// and the service's version takes the file's place.
struct KeepBothCase {
    const char* name;
    std::vector<std::string> service_names; // all in General
};

class KeepBoth : public VersionKeeping, public ::testing::WithParamInterface<KeepBothCase> {};

TEST_P(KeepBoth, EveryLocalVersionIsKeptBesideItsFile) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "keep_both"));
    std::vector<std::string> ids;
    for (const auto& name : GetParam().service_names) {
        ids.push_back(remote_add(name, "v1 of " + std::to_string(ids.size())));
    }
    converge();
    edit_both_sides(ids);
    converge();

    check_invariants();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read(drive / path_of(ids[i])), "remote " + std::to_string(i));
        const auto copies = local_paths_with("local " + std::to_string(i));
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(parent_key(copies[0]), parent_key(path_of(ids[i])));
        EXPECT_NE(copies[0].find(" (conflict "), std::string::npos) << copies[0];
        EXPECT_LE(last_component(copies[0]).size(), 255u);
    }
    EXPECT_TRUE(written_outside_the_drive().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, KeepBoth,
    ::testing::Values(
        // 240 bytes locally: the stamp makes the copy's name too long unless the stem is cut.
        KeepBothCase{"LongName", {std::string(236, 'n') + ".pdf"}},
        // Settled in the same second: the same copy name for two files, unless it is free.
        KeepBothCase{"SameSecondTwins", {"report.pdf", "report.pdf"}},
        // The service's raw name would put the copy two folders up, outside the Drive.
        KeepBothCase{"HostileName", {"../../escaped.pdf"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cycle that leaves the "keep both" copy in Ann's folder also renames that folder for her new
// name: the copy goes along with the folder and up to the service from there.
TEST_F(VersionKeeping, ACopyLeftJustBeforeItsContactFolderIsRenamedIsSent) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "keep_both"));
    const auto id = remote_add("brief.pdf", "brief v1", {std::nullopt, ann, std::nullopt});
    converge();
    edit_both_sides({id});
    rename_contact(ann, "Anna");
    converge();

    check_invariants();
    const auto copies = local_paths_with("local 0");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("Contacts/Anna Lee/")) << copies[0];
    EXPECT_EQ(read(drive / path_of(id)), "remote 0");
}

// A copy is made only of a regular file: a tracked path that became a symbolic link is never
// read, and since no copy could be made the local version is not given up.
TEST_F(VersionKeeping, NoCopyMeansTheConflictStaysHeldAndShown) {
    const auto id = remote_add("memo.pdf", "memo v1");
    converge();
    edit_both_sides({id});
    ASSERT_TRUE(sync());
    ASSERT_EQ(engine->pending_conflicts().size(), 1u);
    const auto rel = path_of(id);
    std::ofstream(base / "secret.txt") << "not the Drive's";
    fs::remove(drive / rel);
    fs::create_symlink(base / "secret.txt", drive / rel);

    auto resolved = engine->resolve_conflict(id, Resolution::KeepBoth);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(
        resolved.error().to_string().starts_with("Conflict: Failed to create conflict copy: "))
        << resolved.error().to_string();
    EXPECT_EQ(row_of(id)->sync_status, "conflict");
    ASSERT_EQ(engine->pending_conflicts().size(), 1u) << "still listed for the user";
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::end(it); ++it) {
        if (it->is_regular_file() && !it->is_symlink()) {
            EXPECT_NE(read(it->path()), "not the Drive's") << "the link was followed";
        }
    }
}

// The user edited the file and then deleted it; the colleague's new version wins by the
// setting. The queued delete goes with the given-up local version: it must not delete the
// colleague's version on the service.
TEST_F(VersionKeeping, KeepRemoteCancelsAQueuedLocalDelete) {
    ASSERT_TRUE(db->set_setting("conflict_resolution", "keep_remote"));
    const auto id = remote_add("memo.pdf", "memo v1");
    converge();
    const auto rel = path_of(id);
    local_write(rel, "edited, then deleted");
    settle();
    written.erase("edited, then deleted");
    fs::remove(drive / rel);
    settle();
    remote_edit(id, "colleague's version");
    converge();

    const auto remote = server.file(id);
    ASSERT_TRUE(remote) << "the colleague's file was deleted on the service";
    EXPECT_EQ(remote->content, "colleague's version");
    EXPECT_EQ(read(drive / rel), "colleague's version");
    EXPECT_EQ(server.files().size(), 1u) << "no second copy came back as a new upload";
    check_invariants();
}

// The service renames a known file onto a name its folder already uses. The file takes a free
// name beside it; the cycles after it neither stall on it nor write its activity again.
TEST_F(VersionKeeping, RenameOntoAnOccupiedNameOverSeveralCycles) {
    const auto moved = remote_add("memo.pdf", "memo");
    remote_add("other.pdf", "other");
    converge();
    ASSERT_TRUE(server.rename_file(moved, "other.pdf"));
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(sync());
    }
    EXPECT_EQ(path_of(moved), "General/other (2).pdf");
    EXPECT_EQ(read(drive / "General/other (2).pdf"), "memo");
    EXPECT_EQ(read(drive / "General/other.pdf"), "other");

    const auto later = remote_add("later.pdf", "later");
    converge();
    const auto activity = remote_activity_rows();
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(sync());
    }
    EXPECT_EQ(remote_activity_rows(), activity) << "quiet cycles re-applied old items";
    EXPECT_EQ(read(drive / path_of(later)), "later");
    check_invariants();
}

// One name on the service that is not valid text (a lone surrogate escape, a raw 0xFF byte)
// no longer refuses the whole page: that name is made valid and everything else applies.
TEST_F(VersionKeeping, ANameThatIsNotValidTextSpoilsOnlyItself) {
    const auto lone = remote_add("LONE-SURROGATE.pdf", "lone");
    const auto raw = remote_add("RAW-BYTE.pdf", "raw");
    const auto fine = remote_add("fine.pdf", "fine");
    standin::Fault spoil;
    spoil.path_pattern = "/sync/(changes|snapshot)";
    spoil.body_replacements = {{"LONE-SURROGATE", "a\\ud800b"},
                               {"RAW-BYTE", "a\xff"
                                            "b"}};
    server.add_fault(spoil);

    converge();
    EXPECT_EQ(engine->reported_status(), "idle");
    for (const auto& id : {lone, raw, fine}) {
        const auto row = row_of(id);
        ASSERT_TRUE(row);
        EXPECT_TRUE(
            g_utf8_validate(row->name.data(), static_cast<gssize>(row->name.size()), nullptr))
            << row->name;
        EXPECT_TRUE(g_utf8_validate(row->local_path->data(),
                                    static_cast<gssize>(row->local_path->size()), nullptr));
    }
    EXPECT_EQ(row_of(lone)->name, "a\uFFFDb.pdf");
    EXPECT_EQ(row_of(raw)->name, "a\uFFFDb.pdf");
    EXPECT_EQ(read(drive / path_of(fine)), "fine");

    const auto later = remote_add("later.pdf", "later");
    converge();
    EXPECT_EQ(read(drive / path_of(later)), "later");
    check_invariants();
}

// A store write that keeps failing for one item holds the sync position back for a few cycles
// only; then the position moves on and the rest of the service's changes keep coming.
TEST_F(VersionKeeping, AnItemTheStoreKeepsRefusingHoldsThePositionForAFewCyclesOnly) {
    const auto stuck = remote_add("stuck.pdf", "stuck v1");
    converge();
    auto installed = db->with_connection([&](database::Connection& c) {
        return c.execute("CREATE TEMP TRIGGER harness_refuse_stuck BEFORE INSERT ON "
                         "main.sync_state WHEN NEW.id = '" +
                         stuck +
                         "' AND NEW.name = 'renamed.pdf' BEGIN SELECT RAISE(ABORT, "
                         "'injected store fault'); END");
    });
    ASSERT_TRUE(installed) << installed.error().to_string();
    ASSERT_TRUE(server.rename_file(stuck, "renamed.pdf"));
    ASSERT_TRUE(sync());
    const auto held = db->get_setting("last_synced_at");
    ASSERT_TRUE(held);
    ASSERT_TRUE(sync());
    EXPECT_EQ(*db->get_setting("last_synced_at"), *held) << "a failure that can clear holds";

    std::optional<std::string> position = *held;
    for (int cycle = 0; cycle < 4 && position == *held; ++cycle) {
        ASSERT_TRUE(sync());
        position = *db->get_setting("last_synced_at");
    }
    EXPECT_NE(position, *held) << "the position never moved on";
}

// A download that finds a differing file of the user's in its place renames that file aside in
// its own folder, named after its local name: never after the service's raw name.
TEST_F(VersionKeeping, ADownloadKeepsTheUsersFileAsideInItsOwnFolder) {
    const auto id = remote_add("../../escaped.pdf", "service v1");
    converge();
    const auto rel = path_of(id);
    stop_engine(); // the user's change happens while the application is not running
    {
        std::ofstream(drive / rel, std::ios::binary | std::ios::trunc) << "the user's own";
        fs::last_write_time(drive / rel, fs::file_time_type::clock::now() + 1h);
        auto opened = database::open_database(base / "vantel.db");
        ASSERT_TRUE(opened);
        ASSERT_TRUE((*opened)->with_connection([&](database::Connection& c) {
            return c.execute("UPDATE sync_state SET is_downloaded = 0 WHERE id = '" + id + "'");
        }));
        // A rebuild is due: the start's comparison with the store (which would take the file
        // for the user's edit of a tracked file and push it) leaves the tree to the sync.
        ASSERT_TRUE((*opened)->delete_setting("last_synced_at"));
    }
    start_engine();
    ASSERT_TRUE(sync());

    EXPECT_TRUE(written_outside_the_drive().empty());
    const auto kept = local_paths_with("the user's own");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(parent_key(kept[0]), parent_key(rel));
    EXPECT_EQ(read(drive / rel), "service v1");
}

// The user's file waits to be uploaded, but its size and time look like the copy this device
// wrote (restored with an older time, as `cp -p` does). The service's newer version must not be
// written over it: the waiting upload makes the file the user's, and it is kept aside.
TEST_F(VersionKeeping, ADownloadKeepsAsideAFileWhoseUploadIsQueued) {
    const auto id = remote_add("memo.pdf", "service v1");
    converge();
    const auto rel = path_of(id);
    ASSERT_TRUE(row_of(id)->local_updated_at);
    const auto full = (drive / rel).string();
    const auto ours = fs::last_write_time(full);
    stop_engine(); // no event of the watcher's: only the queued upload tells the file apart
    {
        local_write(rel, "user's own"); // the size of the service's version
        fs::last_write_time(full, ours - 1min);
        auto opened = database::open_database(base / "vantel.db");
        ASSERT_TRUE(opened);
        const database::ChangeRow upload{database::ChangeOperation::Upload,
                                         database::EntityType::File, std::nullopt, full,
                                         std::string(R"({"contactId":null,"companyId":null})")};
        ASSERT_TRUE(database::queue_uploads(**opened, std::span(&upload, 1)));
    }
    start_engine();
    remote_edit(id, "service v2");
    ASSERT_TRUE(sync());

    const auto kept = local_paths_with("user's own");
    ASSERT_EQ(kept.size(), 1u) << "the user's waiting edit was written over";
    EXPECT_EQ(parent_key(kept[0]), parent_key(rel));
    EXPECT_NE(kept[0], rel);
    EXPECT_EQ(read(drive / rel), "service v2");
}

} // namespace
} // namespace vantel::sync::harness
