/*
 * Checks the stored change queue: how a row goes from pending through processing to completed,
 * failed or given up, and which counts and lists see it on the way. Rows are mostly queued through
 * the database's own methods and read back whole, with plain SQL used where a test needs a
 * particular text or time in a column. Status and retry count together decide whether a failed row
 * is taken up again. The remaining tests cover matching by path, use from several threads, pins
 * and locks, and the wipe of all sync data, which must happen completely or not at all.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "integration/database/store_fixture.hpp"

namespace vantel::database {
namespace {

using testing::exec_sql;
using testing::file_row;
using testing::query_number;
using ChangeQueueStore = testing::StoreTest;

// Allows no fraction or one of exactly three, six or nine digits, followed by the offset +00:00.
// The tests use regex_match, so the entire text has to fit and a time ending in Z would fail.
const std::regex
    kChangeTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// Two things can be missing, the query result and the row inside it. Either one records a failure
// with the id and returns a default entry, so the test goes on without reading through an empty
// value.
ChangeQueueEntry entry(Database& db, std::int64_t id) {
    auto found = db.with_connection([&](Connection& c) {
        return query_first(
            c, "SELECT " + std::string(kChangeQueueColumns) + " FROM change_queue WHERE id = ?1",
            map_change_queue_row, id);
    });
    EXPECT_TRUE(found && *found) << id;
    return found && *found ? **found : ChangeQueueEntry{};
}

// Queues a file change with neither entity id nor payload and returns -1 when that fails. The
// error text is built only if the check fails, so error() is not called on a good result.
std::int64_t queue(Database& db, const char* op, const char* path) {
    auto id = db.queue_local_change(op, "file", std::nullopt, path, std::nullopt);
    EXPECT_TRUE(id) << id.error().to_string();
    return id.value_or(-1);
}

TEST(ChangeTime, Rfc3339WithZeroOffsetAndNeededFractionDigits) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2026y / 12 / 16} + 8h + 9min + 45s;
    EXPECT_EQ(format_change_time(base), "2026-12-16T08:09:45+00:00");
    EXPECT_EQ(format_change_time(base + 771ms), "2026-12-16T08:09:45.771+00:00");
    // The fraction grows in groups of three digits: 770 microseconds need six and are written
    // .000770, keeping the last zero, while 5 nanoseconds need all nine.
    EXPECT_EQ(format_change_time(base + 770us), "2026-12-16T08:09:45.000770+00:00");
    EXPECT_EQ(format_change_time(base + 5ns), "2026-12-16T08:09:45.000000005+00:00");
}

TEST(ChangeTexts, UnknownStoredTextsReadAsDefaults) {
    EXPECT_EQ(parse_change_operation("rename_folder"), ChangeOperation::RenameFolder);
    // Matching is by exact case, and a text that is not known is no error. "Upload" therefore
    // reads as an update, not as an upload.
    EXPECT_EQ(parse_change_operation("Upload"), ChangeOperation::Update);
    EXPECT_EQ(parse_change_status("done"), ChangeStatus::Pending);
    EXPECT_EQ(parse_entity_type("Folder"), EntityType::File);
    EXPECT_EQ(parse_change_origin("REMOTE"), ChangeOrigin::Local);
    EXPECT_EQ(to_string(ChangeOperation::CreateFolder), "create_folder");
    EXPECT_EQ(to_string(ChangeStatus::Processing), "processing");
}

TEST_F(ChangeQueueStore, LifeCycleFromPendingToCompletedOrGivenUp) {
    const auto a =
        db().queue_local_change("upload", "file", "f1", "/d/General/a.pdf", R"({"x":1})");
    ASSERT_TRUE(a);
    auto queued = entry(db(), *a);
    EXPECT_EQ(queued.operation, ChangeOperation::Upload);
    EXPECT_EQ(queued.status, ChangeStatus::Pending);
    EXPECT_EQ(queued.entity_id, "f1");
    EXPECT_EQ(queued.payload_json, R"({"x":1})");
    EXPECT_EQ(queued.retry_count, 0);
    EXPECT_EQ(queued.origin, ChangeOrigin::Local);
    EXPECT_FALSE(queued.created_at.empty());
    EXPECT_EQ(db().count_pending_changes().value(), 1);

    // Taken up, failed once, retried.
    EXPECT_TRUE(db().update_change_status(*a, "processing", std::nullopt).value());
    // Taking a change up is not an end state, so processed_at stays empty until the row has failed
    // or completed.
    EXPECT_EQ(entry(db(), *a).processed_at, std::nullopt);
    EXPECT_EQ(db().count_pending_changes().value(), 1) << "not sent yet";
    ASSERT_TRUE(db().retry_change(*a));
    // A retry does two things at once: it puts the row back to pending and adds one to its count.
    EXPECT_EQ(entry(db(), *a).retry_count, 1);
    EXPECT_EQ(entry(db(), *a).status, ChangeStatus::Pending);

    // Failed with fewer than three tries: revived at the next push.
    EXPECT_TRUE(db().update_change_status(*a, "failed", "HTTP 500").value());
    auto failed = entry(db(), *a);
    EXPECT_EQ(failed.error, "HTTP 500");
    EXPECT_TRUE(std::regex_match(failed.processed_at.value_or(""), kChangeTime));
    const auto b = queue(db(), "update", "/d/General/b.pdf");
    EXPECT_TRUE(db().update_change_status(b, "processing", std::nullopt).value());
    // Both rows come back: a has failed with a count of 1, below the limit of three, and b was
    // left in processing as if a push had been cut short.
    EXPECT_EQ(db().reset_stale_changes().value(), 2);
    EXPECT_EQ(entry(db(), *a).status, ChangeStatus::Pending);

    // Given up: stays failed.
    EXPECT_TRUE(db().abandon_change(*a, "gone").value());
    // Giving up sets the count straight to 3, and that is what keeps the reset below from reviving
    // the row.
    EXPECT_EQ(entry(db(), *a).retry_count, 3);
    // Three requeues use up the tries of b, so the failure that follows is final and the reset
    // finds nothing to revive.
    ASSERT_TRUE(db().requeue_change(b));
    ASSERT_TRUE(db().requeue_change(b));
    ASSERT_TRUE(db().requeue_change(b));
    EXPECT_TRUE(db().update_change_status(b, "failed", "again").value());
    EXPECT_EQ(db().reset_stale_changes().value(), 0);
    EXPECT_EQ(entry(db(), *a).status, ChangeStatus::Failed);
    EXPECT_EQ(entry(db(), b).status, ChangeStatus::Failed);

    // Completed rows are the history.
    const auto c = queue(db(), "delete", "/d/General/c.pdf");
    EXPECT_TRUE(db().update_change_status(c, "completed", std::nullopt).value());
    auto history = db().list_recent_activity(50);
    ASSERT_TRUE(history);
    // The two failed rows are not part of the history; only the completed one is listed.
    ASSERT_EQ(history->size(), 1U);
    EXPECT_EQ((*history)[0].id, c);

    // An unknown id is not a database error. The call succeeds and its value is false, meaning
    // that no row was changed.
    EXPECT_FALSE(db().update_change_status(999, "completed", std::nullopt).value());
    EXPECT_FALSE(db().abandon_change(999, "x", "2026-12-16T08:09:45+00:00").value());
}

TEST_F(ChangeQueueStore, PendingListIsOldestFirstWithTiesById) {
    // "late" is inserted first and so gets the lowest id, which shows that time comes before id.
    // The two ties share one second and can only be ordered by id.
    exec_sql(db(), "INSERT INTO change_queue (operation, entity_type, local_path, created_at) "
                   "VALUES ('upload', 'file', 'late', '2026-12-16 08:00:02'), "
                   "('upload', 'file', 'tie-1', '2026-12-16 08:00:01'), "
                   "('upload', 'file', 'tie-2', '2026-12-16 08:00:01')");
    auto pending = db().list_pending_changes();
    ASSERT_TRUE(pending);
    std::vector<std::string> order;
    for (const auto& e : *pending) {
        order.push_back(*e.local_path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"tie-1", "tie-2", "late"}));
}

TEST_F(ChangeQueueStore, StoredTextsAreReadLeniently) {
    exec_sql(db(), "INSERT INTO change_queue (operation, entity_type, status, origin) "
                   "VALUES ('Upload', 'folder', 'done', NULL)");
    // The row has id 1 because it is the first one in this test's table. Its NULL origin reads as
    // local, and 'done' reads as pending, so a row with an unknown status counts as work still to
    // do.
    const auto odd = entry(db(), 1);
    EXPECT_EQ(odd.operation, ChangeOperation::Update);
    EXPECT_EQ(odd.entity_type, EntityType::Folder);
    EXPECT_EQ(odd.status, ChangeStatus::Pending);
    EXPECT_EQ(odd.origin, ChangeOrigin::Local);

    // An unreadable row fails the whole list.
    exec_sql(db(), "INSERT INTO change_queue (operation, entity_type, retry_count) "
                   "VALUES ('upload', 'file', 'many')");
    // SQLite keeps the text 'many' in retry_count, so the trouble shows only when the row is read
    // as a number. The list then returns an error instead of leaving the row out.
    auto broken = db().list_pending_changes();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), DbError::Kind::Sqlite);
}

TEST_F(ChangeQueueStore, ActivityHistory) {
    const auto id = db().insert_completed_activity("delete_folder", "category", "cat-1",
                                                   "Contacts/Anna", "remote");
    ASSERT_TRUE(id);
    auto recorded = entry(db(), *id);
    EXPECT_EQ(recorded.status, ChangeStatus::Completed);
    EXPECT_EQ(recorded.origin, ChangeOrigin::Remote);
    EXPECT_TRUE(std::regex_match(recorded.processed_at.value_or(""), kChangeTime));

    // This row is added later and has the higher id but an old processed_at. A limit of 1 still
    // returns the other row, so the history is ordered by time of processing.
    exec_sql(db(), "INSERT INTO change_queue (operation, entity_type, status, processed_at) "
                   "VALUES ('download', 'file', 'completed', '2000-01-01T00:00:00+00:00')");
    EXPECT_EQ(db().list_recent_activity(0).value().size(), 0U);
    EXPECT_EQ(db().list_recent_activity(1).value().at(0).id, *id); // newest first
    // A negative limit means no limit, as in SQLite's own LIMIT clause, and 0 means no rows.
    EXPECT_EQ(db().list_recent_activity(-1).value().size(), 2U);

    queue(db(), "upload", "/d/p.pdf");
    ASSERT_TRUE(db().clear_completed_changes());
    EXPECT_EQ(db().list_recent_activity(-1).value().size(), 0U);
    // The queued upload outlives the clearing, which removes completed rows only.
    EXPECT_EQ(db().count_pending_changes().value(), 1);
}

TEST_F(ChangeQueueStore, UploadLookUps) {
    const auto id = queue(db(), "upload", "/Users/kim/Vantel Drive/General/a.pdf");
    // Despite its name the look-up is used as a yes or no answer. It compares the full path
    // exactly, including case.
    EXPECT_TRUE(
        db().count_pending_uploads_for_path("/Users/kim/Vantel Drive/General/a.pdf").value());
    // "A.pdf" beside "a.pdf" is another file with no upload of its own.
    EXPECT_FALSE(
        db().count_pending_uploads_for_path("/Users/kim/Vantel Drive/General/A.pdf").value());
    EXPECT_FALSE(
        db().count_pending_uploads_for_path("/Users/kim/Vantel Drive/General/b.pdf").value());

    ASSERT_TRUE(db().queue_local_change("upload", "file", "f9", "/x", std::nullopt));
    // An upload that is only queued does not count as completed; the same row does once its status
    // changes.
    EXPECT_FALSE(db().count_completed_uploads_for_entity("f9").value());
    exec_sql(db(), "UPDATE change_queue SET status = 'completed' WHERE entity_id = 'f9'");
    EXPECT_TRUE(db().count_completed_uploads_for_entity("f9").value());

    EXPECT_TRUE(db().update_change_status(id, "completed", std::nullopt).value());
    // Once the upload is completed, its path no longer counts as having one pending.
    EXPECT_FALSE(
        db().count_pending_uploads_for_path("/Users/kim/Vantel Drive/General/a.pdf").value());
}

TEST_F(ChangeQueueStore, FailUnderPathMatchesTheFolderLiterally) {
    // In an SQL LIKE pattern % and _ are wildcards, so an unescaped "100%_done" would also match
    // "100x_done". The sibling row guards against that, "100%_done2" against matching a bare
    // prefix, and the completed row against touching finished history.
    const auto full = queue(db(), "upload", "/home/kim/Vantel Drive/Contacts/100%_done/a.pdf");
    const auto relative = queue(db(), "delete", "Contacts/100%_done/b.pdf");
    const auto sibling = queue(db(), "upload", "/home/kim/Vantel Drive/Contacts/100x_done/c.pdf");
    const auto longer = queue(db(), "upload", "Contacts/100%_done2/d.pdf");
    const auto done = queue(db(), "upload", "Contacts/100%_done/e.pdf");
    ASSERT_TRUE(db().update_change_status(done, "completed", std::nullopt));

    const std::string error = "folder removed — client is no longer accessible to this user";
    // Rows may hold a full path or one relative to the Drive, so the folder is given in both
    // forms. It may end with a slash or not, as the two arguments show.
    EXPECT_EQ(db().fail_changes_under_path("/home/kim/Vantel Drive/Contacts/100%_done",
                                           "Contacts/100%_done/", error)
                  .value(),
              2);
    for (auto id : {full, relative}) {
        auto e = entry(db(), id);
        EXPECT_EQ(e.status, ChangeStatus::Failed);
        EXPECT_EQ(e.error, error);
        // A count of 3 marks the rows as given up, so a later reset does not send them again.
        EXPECT_EQ(e.retry_count, 3);
        EXPECT_TRUE(std::regex_match(e.processed_at.value_or(""), kChangeTime));
    }
    EXPECT_EQ(entry(db(), sibling).status, ChangeStatus::Pending);
    EXPECT_EQ(entry(db(), longer).status, ChangeStatus::Pending);
    EXPECT_EQ(entry(db(), done).status, ChangeStatus::Completed);
}

TEST_F(ChangeQueueStore, DiscardsFolderCreatesTheServerAlreadyHas) {
    auto folder = file_row("d1", "General/Reports");
    folder.type = "folder";
    auto category = file_row("cat", "Contacts/Anna");
    category.type = "category";
    ASSERT_TRUE(db().upsert_sync_state(folder));
    ASSERT_TRUE(db().upsert_sync_state(category));

    const auto full = queue(db(), "create_folder", "/home/kim/Vantel Drive/General/Reports");
    const auto relative = queue(db(), "create_folder", "Contacts/Anna");
    // "reports" beside "Reports" is a folder of its own: its creation is kept.
    const auto twin = queue(db(), "create_folder", "/home/kim/Vantel Drive/General/reports");
    const auto upload = queue(db(), "upload", "/home/kim/Vantel Drive/General/Reports");
    const auto unknown = queue(db(), "create_folder", "/home/kim/Vantel Drive/General/New");

    // Without the root, "/home/kim/Vantel Drive/General/Reports" becomes "General/Reports", the
    // path of the known folder d1. "Contacts/Anna" is relative already and matches the category
    // row, so two creations go.
    EXPECT_EQ(db().discard_redundant_folder_creates("/home/kim/Vantel Drive").value(), 2);
    // The rows are deleted, not marked. They are counted with SQL because entry() reports a
    // failure for an id that has no row.
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM change_queue WHERE id IN (" +
                                     std::to_string(full) + "," + std::to_string(relative) + ")"),
              0);
    // The upload has the same path as a discarded creation but stays, because only create_folder
    // rows are considered.
    EXPECT_EQ(entry(db(), upload).status, ChangeStatus::Pending);
    EXPECT_EQ(entry(db(), unknown).status, ChangeStatus::Pending);
    EXPECT_EQ(entry(db(), twin).status, ChangeStatus::Pending);
    EXPECT_EQ(db().discard_redundant_folder_creates("/home/kim/Vantel Drive/").value(), 0);
}

TEST_F(ChangeQueueStore, ThreadsShareTheOneConnection) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i) {
                const std::string path = "/d/" + std::to_string(t) + "/" + std::to_string(i);
                EXPECT_TRUE(
                    db().queue_local_change("upload", "file", std::nullopt, path, std::nullopt));
                // Each thread asks only for paths it queued itself, so the answer does not depend
                // on the others. value_or turns an error into a failed check, whereas value()
                // could throw, and an exception leaving a thread ends the whole program.
                EXPECT_TRUE(db().count_pending_uploads_for_path(path).value_or(false));
            }
        });
    }
    for (auto& thread : threads) {
        // The count is exact only after every thread has ended: 4 threads with 100 rows each give
        // 400. A std::thread destroyed before it is joined would end the program.
        thread.join();
    }
    EXPECT_EQ(db().count_pending_changes().value(), 400);
}

TEST_F(ChangeQueueStore, PinsAndLocks) {
    ASSERT_TRUE(db().add_pinned_file("f1"));
    // The time is replaced with a marker so that the second pinning can be seen to keep the
    // existing row. A rewritten row would lose 'first' and the count would be 0.
    exec_sql(db(), "UPDATE pinned_files SET pinned_at = 'first'");
    ASSERT_TRUE(db().add_pinned_file("f1"));
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM pinned_files WHERE pinned_at = 'first'"), 1);
    EXPECT_TRUE(db().is_pinned("f1").value());
    EXPECT_FALSE(db().is_pinned("f2").value());
    EXPECT_EQ(db().list_pinned_file_ids().value(), std::vector<std::string>{"f1"});
    ASSERT_TRUE(db().remove_pinned_file("f1"));
    // Removing a pin that is already gone succeeds as well, so callers need not ask first. The
    // same holds for the file lock below.
    ASSERT_TRUE(db().remove_pinned_file("f1"));
    EXPECT_FALSE(db().is_pinned("f1").value());

    exec_sql(db(), "INSERT INTO file_locks (file_id, is_mine) VALUES ('f1', 1)");
    ASSERT_TRUE(db().delete_file_lock("f1"));
    ASSERT_TRUE(db().delete_file_lock("f1"));
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM file_locks"), 0);
}

TEST_F(ChangeQueueStore, WipeKeepsUserSettingsAndIsAtomic) {
    // Puts one row into each of the four sync tables and sets two values that belong to the
    // session and one chosen by the user. A failed ASSERT inside leaves only this lambda, not the
    // test.
    auto fill = [&] {
        ASSERT_TRUE(db().upsert_sync_state(file_row("f1", "General/a.pdf")));
        queue(db(), "upload", "/d/a.pdf");
        ASSERT_TRUE(db().add_pinned_file("f1"));
        exec_sql(db(), "INSERT OR REPLACE INTO file_locks (file_id) VALUES ('f1')");
        ASSERT_TRUE(db().set_setting("user_info", R"({"id":"u1"})"));
        ASSERT_TRUE(db().set_setting("last_synced_at", "2026-12-16T08:09:45.771Z"));
        ASSERT_TRUE(db().set_setting("drive_folder_path", "/srv/drive"));
    };
    // Adds up the rows of the four tables, so 4 means that nothing was removed and 0 that all of
    // them are empty.
    const std::string counts = "SELECT (SELECT COUNT(*) FROM sync_state) + "
                               "(SELECT COUNT(*) FROM change_queue) + "
                               "(SELECT COUNT(*) FROM pinned_files) + "
                               "(SELECT COUNT(*) FROM file_locks)";
    fill();

    // A failure half-way leaves everything as it was.
    exec_sql(db(), "CREATE TRIGGER keep_pins BEFORE DELETE ON pinned_files "
                   "BEGIN SELECT RAISE(ABORT, 'pins are kept'); END");
    auto failed = db().clear_all_sync_data();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "SQLite error: pins are kept");
    EXPECT_EQ(query_number(db(), counts), 4);
    EXPECT_TRUE(db().get_setting("user_info").value().has_value());

    exec_sql(db(), "DROP TRIGGER keep_pins");
    ASSERT_TRUE(db().clear_all_sync_data());
    EXPECT_EQ(query_number(db(), counts), 0);
    EXPECT_EQ(db().get_setting("user_info").value(), std::nullopt);
    EXPECT_EQ(db().get_setting("last_synced_at").value(), std::nullopt);
    EXPECT_EQ(db().get_setting("drive_folder_path").value(), "/srv/drive");
    // This test never sets the interval, so the value comes from the setup of the store and has to
    // survive the wipe like the folder path.
    EXPECT_EQ(db().get_setting("sync_interval_seconds").value(), "30");
    // The migration records are not sync data, so all six rows must still be there after the wipe.
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM _migrations"), 6);
}

} // namespace
} // namespace vantel::database
