/*
 * Checks the commands that report on syncing and settle conflicts: status, pending detail, recent
 * activity and conflict resolution. The tests write rows straight into the change queue through
 * the shared state's database, call a command by name and compare its JSON. Status and detail draw
 * on the same queue, and the retry count of a failed row decides whether it shows as refused or as
 * still waiting. The conflict tests start from one seeded file, f1, and compare its database row,
 * the conflict list and the files on disk after each command.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "commands/sync_commands.hpp"
#include "integration/commands/app_fixture.hpp"
#include "integration/commands/conflict_seed.hpp"

namespace vantel::commands {
namespace {

using database::ChangeOperation;
using database::ChangeOrigin;
using database::ChangeQueueEntry;
using database::EntityType;
using testing::AppFixture;
using testing::json;
namespace fs = std::filesystem;

using SyncCommands = AppFixture;

// Marks a queued change failed after `retry_count` tries: 3 is given up (the service refused
// it), more is waiting for another try.
void mark_failed(database::Database& db, std::int64_t id, int retry_count) {
    // A failed ASSERT_TRUE returns from this helper only, so the calling test carries on with the
    // row unchanged.
    ASSERT_TRUE(db.with_connection([&](database::Connection& c) {
        return database::execute_void(
            c,
            "UPDATE change_queue SET status = 'failed', retry_count = ?2, error = "
            "'Refused', processed_at = '2026-12-16T08:00:00Z' WHERE id = ?1",
            id, retry_count);
    }));
}

TEST(ActivityMapping, EachOperationPathAndOriginShowsAsTheDashboardExpects) {
    struct Case {
        ChangeOperation operation;
        EntityType entity_type;
        std::optional<std::string> path;
        ChangeOrigin origin;
        const char* action;
        const char* file_name;
        const char* shown_type;
    };
    // The shown name is what follows the last slash or backslash, so "/d/x/" gives an empty name
    // and "C:\d\win.doc" gives "win.doc". A row without a path shows "Unknown" as its name but an
    // empty file_path. A folder operation shows "folder" even when the entity type says file.
    const Case cases[] = {
        {ChangeOperation::Upload, EntityType::File, "/d/General/a.pdf", ChangeOrigin::Local,
         "uploaded", "a.pdf", "file"},
        {ChangeOperation::CreateFolder, EntityType::Folder, "/d/New", ChangeOrigin::Local,
         "uploaded", "New", "folder"},
        {ChangeOperation::Download, EntityType::File, "/d/b.txt", ChangeOrigin::Remote,
         "downloaded", "b.txt", "file"},
        {ChangeOperation::Update, EntityType::File, "c.txt", ChangeOrigin::Local, "modified",
         "c.txt", "file"},
        {ChangeOperation::Move, EntityType::File, "/d/x/", ChangeOrigin::Local, "modified", "",
         "file"},
        {ChangeOperation::RenameFolder, EntityType::Folder, "C:\\d\\win.doc", ChangeOrigin::Local,
         "modified", "win.doc", "folder"},
        {ChangeOperation::Delete, EntityType::File, std::nullopt, ChangeOrigin::Local, "deleted",
         "Unknown", "file"},
        // A category folder removed by a sweep is stored with its own type, read as a file.
        {ChangeOperation::DeleteFolder, EntityType::File, "/d/old", ChangeOrigin::Remote, "deleted",
         "old", "folder"},
    };
    for (const auto& c : cases) {
        ChangeQueueEntry row;
        row.id = 42;
        row.operation = c.operation;
        row.entity_type = c.entity_type;
        row.local_path = c.path;
        row.origin = c.origin;
        row.created_at = "2026-01-01T00:00:00Z";
        const auto item = activity_item(row);
        // Both sides are dumped to text so that the order of the fields is checked as well. The
        // numeric row id 42 goes out as the string "42".
        EXPECT_EQ(item.dump(), nlohmann::ordered_json({{"id", "42"},
                                                       {"action", c.action},
                                                       {"file_name", c.file_name},
                                                       {"file_path", c.path.value_or("")},
                                                       {"timestamp", "2026-01-01T00:00:00Z"},
                                                       {"origin", to_string(c.origin)},
                                                       {"entity_type", c.shown_type}})
                                   .dump());
    }
}

TEST_F(SyncCommands, StatusCountsPendingChangesAndShowsTheLastSync) {
    EXPECT_EQ(
        call("get_sync_status").value,
        R"({"status":"idle","last_synced_at":null,"pending_changes":0,"errors":[],"refused_changes":0,"retrying_changes":0})");
    ASSERT_TRUE(state->db->queue_local_change("upload", "file", std::nullopt, "/d/a", "{}"));
    ASSERT_TRUE(state->db->queue_local_change("delete", "file", "f1", "/d/b", "{}"));
    // A finished download goes into the same table but must not raise pending_changes, which stays
    // at 2 for the upload and the delete.
    ASSERT_TRUE(state->db->insert_completed_activity("download", "file", "f2", "/d/c", "remote"));
    store("last_synced_at", "2026-12-16T08:09:45.771Z");
    EXPECT_EQ(
        call("get_sync_status").value,
        R"({"status":"idle","last_synced_at":"2026-12-16T08:09:45.771Z","pending_changes":2,"errors":[],"refused_changes":0,"retrying_changes":0})");
}

// A change the service refused is given up (failed, 3 tries): it is no longer pending, but it is
// counted and marked as refused, whatever the length of the listed errors. One that waits for
// another try is pending and failed at once, and marked so.
TEST_F(SyncCommands, StatusCountsRefusedAndRetryingChangesBeyondTheListedErrors) {
    const auto fail = [&](int n, std::string_view path, int retry_count) {
        for (int i = 0; i < n; ++i) {
            const auto id = state->db->queue_local_change("upload", "file", std::nullopt,
                                                          fmt::format("/d/{}{}", path, i), "{}");
            ASSERT_TRUE(id);
            mark_failed(*state->db, *id, retry_count);
        }
    };
    // The refused rows are queued first so that the two retrying ones are newer and head the error
    // list. The path prefix is what later tells the two kinds apart.
    fail(52, "refused", 3);
    fail(2, "retry", 5);
    ASSERT_TRUE(state->db->queue_local_change("upload", "file", std::nullopt, "/d/new", "{}"));

    const auto status = json::parse(*call("get_sync_status").value);
    // Three are pending: the two retrying rows and /d/new. The 52 refused ones are left out.
    EXPECT_EQ(status["pending_changes"], 3);
    EXPECT_EQ(status["refused_changes"], 52);
    EXPECT_EQ(status["retrying_changes"], 2);
    // There are 54 failed rows but the list stops at 50, which leaves room for the two retrying
    // and 48 of the refused. The refused total of 52 therefore cannot be had by counting list
    // entries.
    ASSERT_EQ(status["errors"].size(), 50u);
    for (const auto& e : status["errors"]) { // newest first: the two retried, then refused ones
        const auto path = e["file_path"].get<std::string>();
        EXPECT_EQ(e["refused"], path.starts_with("/d/refused")) << path;
    }
}

// The detail lists what the status counts as pending: changes not yet sent and failed ones
// waiting for another try, never one the service refused nor one that went through.
TEST_F(SyncCommands, PendingChangesDetailListsTheFailedChangesThePendingCountHolds) {
    // ASSERT macros need a function that returns void, so this lambda, which returns the id, uses
    // EXPECT_TRUE and falls back to 0 on failure.
    const auto queue = [&](const char* operation, std::optional<std::string> id, const char* path) {
        auto queued = state->db->queue_local_change(operation, "file", id, path, "{}");
        EXPECT_TRUE(queued);
        return queued.value_or(0);
    };
    queue("upload", std::nullopt, "/d/new.txt");
    // The retry counts 5 and 4 lie above 3 and keep their rows in the list, while exactly 3 drops
    // refused.txt from it.
    mark_failed(*state->db, queue("update", "f1", "/d/retrying.txt"), 5);
    mark_failed(*state->db, queue("delete", "f2", "/d/retrying-delete.txt"), 4);
    mark_failed(*state->db, queue("upload", std::nullopt, "/d/refused.txt"), 3);
    ASSERT_TRUE(
        state->db->insert_completed_activity("upload", "file", "f3", "/d/sent.txt", "local"));

    const auto status = json::parse(*call("get_sync_status").value);
    const auto detail = json::parse(*call("get_pending_changes_detail").value);
    std::vector<std::string> listed;
    for (const auto& item : detail) {
        listed.push_back(item["operation"].get<std::string>() + " " +
                         item["file_name"].get<std::string>());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"upload new.txt", "update retrying.txt",
                                                "delete retrying-delete.txt"}));
    // Ties the two commands together: a change to the rule for pending rows in one of them alone
    // would make the count and the list disagree.
    EXPECT_EQ(status["pending_changes"], detail.size());
    EXPECT_EQ(status["retrying_changes"], 2);
}

TEST_F(SyncCommands, ActivityIsNewestFirstLimitedAndClearedWithoutTouchingPendingChanges) {
    // Fifty-five rows are five more than the command returns without a limit, so the answer must
    // be cut at 50 and begin with the last one added, f54.
    for (int i = 0; i < 55; ++i) {
        ASSERT_TRUE(state->db->insert_completed_activity("upload", "file", std::nullopt,
                                                         "/d/f" + std::to_string(i), "local"));
    }
    ASSERT_TRUE(state->db->queue_local_change("upload", "file", std::nullopt, "/d/wait.txt", "{}"));

    auto items = json::parse(*call("get_recent_activity").value)["items"];
    ASSERT_EQ(items.size(), 50u);
    EXPECT_EQ(items[0]["file_name"], "f54");
    // A limit of 0 means no items; it is not taken as a missing limit, which would give 50.
    EXPECT_EQ(json::parse(*call("get_recent_activity", {{"limit", 0}}).value)["items"],
              json::array());
    EXPECT_EQ(json::parse(*call("get_recent_activity", {{"limit", 3}}).value)["items"].size(), 3u);
    // The command refuses a negative limit, whereas the database's own list_recent_activity takes
    // -1 as no limit at all.
    EXPECT_TRUE(call("get_recent_activity", {{"limit", -1}}).error);

    const auto pending = json::parse(*call("get_pending_changes_detail").value);
    ASSERT_EQ(pending.size(), 1u);
    // The id is a JSON number here, unlike in the activity items, where it is a string.
    EXPECT_TRUE(pending[0]["id"].is_number_integer());
    EXPECT_EQ(pending[0]["operation"], "upload");
    EXPECT_EQ(pending[0]["entity_type"], "file");
    EXPECT_EQ(pending[0]["file_name"], "wait.txt");

    EXPECT_EQ(call("clear_activity_history").value, "null");
    EXPECT_EQ(json::parse(*call("get_recent_activity").value)["items"], json::array());
    // Compared with the whole answer taken before the clearing, so a lost row or an altered field
    // would both show.
    EXPECT_EQ(json::parse(*call("get_pending_changes_detail").value), pending);
}

TEST_F(SyncCommands, TriggerSyncWithoutASessionRunsNothing) {
    EXPECT_EQ(call("trigger_sync").error, "Unauthenticated");
    // Besides the error, the engine must not be left running after a refused call.
    EXPECT_FALSE(state->sync_engine->is_running());
}

// Conflicts of the engine's list, settled on a file of the Drive.
struct Conflicts : AppFixture {
    void SetUp() override {
        AppFixture::SetUp();
        // The base SetUp has to run first, as seeding works on the fixture's state and Drive
        // folder. The macro ends this SetUp when an assertion inside the helper fails, since such
        // a failure returns only from the helper itself.
        ASSERT_NO_FATAL_FAILURE(testing::seed_conflict(*state, drive()));
    }
    // Reads the status afresh from the database at each call. It unwraps the result without a
    // check, so it is only for use while f1 has a row.
    std::string status_of_row() { return state->db->get_sync_state("f1")->value().sync_status; }
};

TEST_F(Conflicts, ListsAndRefusesWhatCannotBeResolved) {
    // The local side is the file on disk as it is now (the row kept neither size nor time).
    const auto listed = json::parse(*call("get_pending_conflicts").value);
    ASSERT_EQ(listed.size(), 1u);
    const auto on_disk = std::filesystem::file_size(drive() / "General" / "report.pdf");
    EXPECT_EQ(listed[0]["local_size"], on_disk);
    EXPECT_FALSE(listed[0]["local_modified_at"].get<std::string>().empty());
    // Size and time depend on the file written in this run, so they are checked on their own above
    // and removed before the remaining fields are compared as text.
    auto rest = listed[0];
    rest.erase("local_size");
    rest.erase("local_modified_at");
    EXPECT_EQ(
        rest.dump(),
        R"({"file_id":"f1","file_name":"report.pdf","local_path":"General/report.pdf","remote_modified_at":"2026-12-16T08:00:00Z","remote_modified_by":null,"remote_size":null})");
    // "ask" is a valid value of the conflict_resolution setting but not a way to settle a single
    // conflict.
    EXPECT_EQ(call("resolve_conflict", {{"fileId", "f1"}, {"resolution", "ask"}}).error,
              "Invalid resolution: ask");
    EXPECT_EQ(call("resolve_conflict", {{"fileId", "f9"}, {"resolution", "skip"}}).error,
              "Conflict: No pending conflict for file f9");
    // Neither refusal may take the conflict off the list.
    EXPECT_EQ(json::parse(*call("get_pending_conflicts").value).size(), 1u);
}

// One case of the table below: the resolution handed to the command, followed by the row status,
// conflict copy and list entry expected afterwards.
struct Resolution {
    const char* resolution;
    const char* row_status;
    bool copy_made;
    bool still_listed; // a skipped conflict stays listed, to be offered again
};
// Test listings show the case by its resolution.
void PrintTo(const Resolution& r, std::ostream* out) {
    *out << r.resolution;
}

// Joins the conflict fixture with a parameter, so each resolution runs on a fixture of its own
// with a newly seeded conflict and cannot see what another one did.
class EachResolution : public Conflicts, public ::testing::WithParamInterface<Resolution> {};

TEST_P(EachResolution, SetsTheRowAndLeavesTheList) {
    const auto& c = GetParam();
    EXPECT_EQ(call("resolve_conflict", {{"fileId", "f1"}, {"resolution", c.resolution}}).value,
              "null");
    EXPECT_EQ(status_of_row(), c.row_status);
    EXPECT_EQ(json::parse(*call("get_pending_conflicts").value).size(), c.still_listed ? 1U : 0U);
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(drive() / "General")) {
        // Only the start of the copy's name is fixed here; the rest is left open. The content must
        // be the local edit, since that is the side a later download would replace.
        if (entry.path().filename().string().starts_with("report (conflict ")) {
            ++copies;
            std::ifstream in(entry.path());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "local edit");
        }
    }
    EXPECT_EQ(copies, c.copy_made ? 1U : 0U);
    // The file itself has to stay in place for all four resolutions, including those that leave it
    // waiting for a download.
    EXPECT_TRUE(fs::exists(drive() / "General" / "report.pdf"));
}

// keep_remote and keep_both end with the same row status, pending_download, and only the copy
// tells them apart. The last argument names each case after its resolution, which works because
// gtest accepts letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Conflicts, EachResolution,
                         ::testing::Values(Resolution{"keep_local", "modified", false, false},
                                           Resolution{"keep_remote", "pending_download", false,
                                                      false},
                                           Resolution{"keep_both", "pending_download", true, false},
                                           Resolution{"skip", "conflict", false, true}),
                         [](const auto& info) { return std::string(info.param.resolution); });

} // namespace
} // namespace vantel::commands
