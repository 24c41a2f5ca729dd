/*
 * Runs push passes over the local change queue against a test service and checks what each queued
 * change turns into: requests sent, files and folders on the service, sync rows in the store and
 * the final state of the queue row. A test first queues changes with queue() and puts files on
 * disk with write(), then calls push(), whose checked return value is the number of changes that
 * completed. After that it compares the service's view with state() for an item's sync row and
 * row() for the queue entry. Queue, store and service live on between passes of one test, so a
 * second push() meets the rows and folders the first one left. Faults set on the service and the
 * advanced clock drive the retry cases.
 */
#include "integration/sync/push_fixture.hpp"

#include "database/change_queue.hpp"
#include "database/push_results.hpp"

namespace vantel::sync::testing {
namespace {

using database::ChangeStatus;
using namespace std::chrono_literals;

// The body of the request naming the file `name`: new files go up side by side, so their
// requests reach the service in no fixed order.
template <class Requests> json body_named(const Requests& requests, const std::string& name) {
    // The first body with the wanted name wins. A body without a "name" key yields the empty
    // default and is passed over, but each body looked at has to be JSON, since json::parse throws
    // on anything else.
    for (const auto& request : requests) {
        auto body = json::parse(request.body);
        if (body.value("name", "") == name) {
            return body;
        }
    }
    // A fatal ASSERT cannot be used in a function that returns a value, so the miss is recorded
    // with ADD_FAILURE, the test runs on, and the caller gets an empty object.
    ADD_FAILURE() << "no request names " << name;
    return json::object();
}

// A pass with nothing queued must not contact the service at all, so the whole request log is
// checked and not only the upload calls.
TEST_F(PushTest, EmptyQueueSendsNothing) {
    EXPECT_EQ(push(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PushTest, NewFileUnderAnOwnerCreatesItsFoldersOncePerPass) {
    // Two files share a folder chain that the service does not know yet. Their contents differ in
    // length, 6 bytes for "%PDF a" and 7 for "%PDF bb", so the sizes checked further down cannot
    // be mixed up between them.
    const auto a =
        queue("upload", std::nullopt, write("Contacts/Ann Lee/Tax/2024/a.pdf", "%PDF a"));
    const auto b =
        queue("upload", std::nullopt, write("Contacts/Ann Lee/Tax/2024/b.pdf", "%PDF bb"));
    EXPECT_EQ(push(), 2u);

    // Two create requests for the chain, the second under the first.
    const auto creates = server.requests("POST", "/desktop/folders$");
    ASSERT_EQ(creates.size(), 2u);
    const auto tax = json::parse(creates[0].body);
    const auto year = json::parse(creates[1].body);
    // Whole bodies are compared, so an unexpected key fails the test too. "Tax" stands directly
    // under the owner and therefore names only the contact, with no parentId.
    EXPECT_EQ(tax, json({{"name", "Tax"}, {"contactId", ann}}));
    const auto tax_folder = server.find_folder("Tax");
    ASSERT_TRUE(tax_folder);
    // The child's request carries the id the service gave to "Tax", so the parent's answer has to
    // be in before the child is sent. The owner is repeated at this level as well.
    EXPECT_EQ(year, json({{"name", "2024"}, {"contactId", ann}, {"parentId", tax_folder->id}}));
    const auto year_folder = server.find_folder("2024", tax_folder->id);
    ASSERT_TRUE(year_folder);
    const auto year_row = state(year_folder->id);
    ASSERT_TRUE(year_row);
    EXPECT_EQ(year_row->type, "folder");
    EXPECT_EQ(year_row->parent_id, tax_folder->id);
    EXPECT_EQ(year_row->local_path, "Contacts/Ann Lee/Tax/2024");

    // Both files went into that folder, owned by Ann, and have their rows.
    const auto url_requests = server.requests("POST", "/files/upload-url$");
    ASSERT_EQ(url_requests.size(), 2u);
    EXPECT_EQ(body_named(url_requests, "a.pdf"), json({{"name", "a.pdf"},
                                                       {"mimeType", "application/pdf"},
                                                       {"size", 6},
                                                       {"folderId", year_folder->id},
                                                       {"contactId", ann}}));
    const auto file = server.find_file("b.pdf", year_folder->id);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content, "%PDF bb");
    const auto file_row = state(file->id);
    ASSERT_TRUE(file_row);
    EXPECT_EQ(file_row->local_path, "Contacts/Ann Lee/Tax/2024/b.pdf");
    EXPECT_EQ(file_row->parent_id, year_folder->id);
    EXPECT_EQ(file_row->contact_id, ann);
    EXPECT_EQ(file_row->size, 7);
    EXPECT_EQ(file_row->visibility, "internal");
    EXPECT_TRUE(file_row->remote_updated_at);
    EXPECT_EQ(row(a).status, ChangeStatus::Completed);
    EXPECT_EQ(row(b).status, ChangeStatus::Completed);

    // A later pass finds the folders in the store and creates none.
    queue("upload", std::nullopt, write("Contacts/Ann Lee/Tax/2024/c.pdf", "c"));
    EXPECT_EQ(push(), 1u);
    // The request log covers the whole test, so 2 here means that the second pass added no create
    // request to the two of the first.
    EXPECT_EQ(api_requests("POST", "/desktop/folders$"), 2u);
}

// The first name has é as the single code point U+00E9, the second as "e" followed by the
// combining accent U+0301. The bytes differ, yet both must lead to the same service folder: one
// create request for two uploads, and equal folder ids. A look-up that compared raw bytes would
// create the folder twice.
TEST_F(PushTest, FolderNamesDifferingOnlyInCompositionAreOneFolder) {
    queue("upload", std::nullopt, write("Contacts/Ann Lee/Caf\u00e9/a.pdf", "a"));
    queue("upload", std::nullopt, write("Contacts/Ann Lee/Cafe\u0301/b.pdf", "b"));
    EXPECT_EQ(push(), 2u);
    EXPECT_EQ(api_requests("POST", "/desktop/folders$"), 1u);
    const auto a = server.find_file("a.pdf");
    const auto b = server.find_file("b.pdf");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->folder_id, b->folder_id);
}

TEST_F(PushTest, NewFileWithoutOwnerTakesThePayloadOwner) {
    // Nothing in the path "General/a.pdf" names an owner, so the companyId of the payload is used.
    // The file below needs no payload, because its owner follows from "Companies/Acme".
    queue("upload", std::nullopt, write("General/a.pdf", "a"), json({{"companyId", acme}}).dump());
    // A file straight in an owner's folder needs no folder.
    queue("upload", std::nullopt, write("Companies/Acme/b.txt", "b"));
    EXPECT_EQ(push(), 2u);
    const auto requests = server.requests("POST", "/files/confirm-upload$");
    ASSERT_EQ(requests.size(), 2u);
    const auto first = body_named(requests, "a.pdf");
    EXPECT_EQ(first["companyId"], acme);
    EXPECT_FALSE(first.contains("folderId"));
    EXPECT_FALSE(first.contains("contactId"));
    const auto second = body_named(requests, "b.txt");
    EXPECT_EQ(second["companyId"], acme);
    EXPECT_EQ(second["mimeType"], "text/plain");
    EXPECT_FALSE(second.contains("folderId"));
}

TEST_F(PushTest, EachOperationOnKnownItems) {
    // Only the kept file, the renamed folder and the file to delete get sync rows below. The moved
    // file and the doomed folder get none, so their changes must go through on the id in the queue
    // row alone.
    const auto kept = server.add_file({"kept.pdf", {std::nullopt, ann, std::nullopt}, "old"});
    const auto gone = server.add_file({"gone.pdf", {std::nullopt, ann, std::nullopt}, "x"});
    const auto moved = server.add_file({"moved.pdf", {std::nullopt, ann, std::nullopt}, "m"});
    const auto folder = server.add_folder({"Old", {std::nullopt, ann, std::nullopt}});
    const auto target = server.add_folder({"Target", {std::nullopt, ann, std::nullopt}});
    const auto doomed = server.add_folder({"Doomed", {std::nullopt, ann, std::nullopt}});
    database::SyncStateRecord kept_row;
    kept_row.id = kept;
    kept_row.type = "file";
    kept_row.name = "kept.pdf";
    kept_row.local_path = "Contacts/Ann Lee/kept.pdf";
    kept_row.sync_status = "modified";
    ASSERT_TRUE(db->upsert_sync_state(kept_row));
    auto folder_row = kept_row;
    folder_row.id = folder;
    folder_row.type = "folder";
    folder_row.name = "Old";
    folder_row.local_path = "Contacts/Ann Lee/Old";
    ASSERT_TRUE(db->upsert_sync_state(folder_row));
    // This copy keeps the name and path of the kept file and differs only in its id. Deleting it
    // must therefore remove the row by id; a removal by path would hit the kept file's row as
    // well.
    auto gone_row = kept_row;
    gone_row.id = gone;
    ASSERT_TRUE(db->upsert_sync_state(gone_row));

    // The content is written after the change is queued. What goes up is the file as it stands
    // when push() runs, not as it was when the row was added.
    const auto update = queue("update", kept, "Contacts/Ann Lee/kept.pdf");
    write("Contacts/Ann Lee/kept.pdf", "new content");
    const auto rename =
        queue("rename", kept, std::nullopt,
              json({{"newName", "renamed.pdf"}, {"newLocalPath", "Contacts/Ann Lee/renamed.pdf"}})
                  .dump());
    const auto move = queue("move", moved, std::nullopt, json({{"folderId", target}}).dump());
    const auto rename_folder =
        queue("rename_folder", folder, std::nullopt, json({{"newName", "New"}}).dump(), "folder");
    const auto move_folder =
        queue("move_folder", folder, std::nullopt, json({{"parentId", target}}).dump(), "folder");
    const auto delete_file = queue("delete", gone, std::nullopt);
    const auto delete_folder = queue("delete_folder", doomed, std::nullopt, std::nullopt, "folder");
    // Neither of these two rows has anything to send: a download is not work for the push, and a
    // delete without an id names no item. Both must still end as completed, or they would come up
    // again in later passes.
    const auto download = queue("download", kept, std::nullopt);
    const auto no_id = queue("delete", std::nullopt, std::nullopt);
    EXPECT_EQ(push(), 9u);
    for (const auto id : {update, rename, move, rename_folder, move_folder, delete_file,
                          delete_folder, download, no_id}) {
        const auto entry = row(id);
        EXPECT_EQ(entry.status, ChangeStatus::Completed) << id << ": " << entry.error.value_or("");
        EXPECT_TRUE(entry.processed_at);
    }

    // update: the new content is on the service and the row keeps the service's time.
    EXPECT_EQ(api_requests("POST", "/files/" + kept + "/confirm-upload$"), 1u);
    EXPECT_EQ(server.file(kept)->content, "new content");
    const auto kept_now = state(kept);
    ASSERT_TRUE(kept_now);
    EXPECT_TRUE(kept_now->remote_updated_at);

    // rename: the service's name and the row's name and status. The row keeps the path it
    // stands at (the local-change task moved it when it queued the rename; by the time the
    // rename is sent the payload's path may be stale).
    EXPECT_EQ(server.file(kept)->name, "renamed.pdf");
    EXPECT_EQ(kept_now->name, "renamed.pdf");
    EXPECT_EQ(kept_now->local_path, "Contacts/Ann Lee/kept.pdf");
    EXPECT_EQ(kept_now->sync_status, "synced");
    EXPECT_EQ(server.file(moved)->folder_id, target);
    EXPECT_EQ(server.folder(folder)->name, "New");
    EXPECT_EQ(state(folder)->name, "New");
    EXPECT_EQ(server.folder(folder)->parent_id, target);
    EXPECT_TRUE(server.file(gone)->deleted);
    EXPECT_FALSE(state(gone));
    EXPECT_TRUE(server.folder(doomed)->deleted);
    EXPECT_EQ(api_requests("", "/files/.*/download"), 0u);
}

// Neither id was ever added to the service, so there is nothing there for the deletes to remove.
// The wanted result already holds: the changes complete and the local rows go too, instead of
// being retried without end.
TEST_F(PushTest, ItemsAlreadyGoneOnTheServiceCountAsDeleted) {
    database::SyncStateRecord file_row;
    file_row.id = "file-gone";
    file_row.type = "file";
    file_row.name = "a.pdf";
    ASSERT_TRUE(db->upsert_sync_state(file_row));
    auto folder_row = file_row;
    folder_row.id = "folder-gone";
    folder_row.type = "folder";
    ASSERT_TRUE(db->upsert_sync_state(folder_row));
    const auto file = queue("delete", "file-gone", std::nullopt);
    const auto folder = queue("delete_folder", "folder-gone", std::nullopt, std::nullopt, "folder");
    EXPECT_EQ(push(), 2u);
    EXPECT_EQ(row(file).status, ChangeStatus::Completed);
    EXPECT_EQ(row(folder).status, ChangeStatus::Completed);
    EXPECT_FALSE(state("file-gone"));
    EXPECT_FALSE(state("folder-gone"));
}

// A delete whose file the service changed after the version its row was synced at is not sent:
// the row waits for the service's version, and the file's later changes in the same pass (a new
// file saved at its place) are dropped with it rather than sent over that version.
TEST_F(PushTest, ADeleteContestedByTheServiceKeepsItsVersion) {
    const auto file = server.add_file({"a.pdf", {std::nullopt, ann, std::nullopt}, "colleague's"});
    database::SyncStateRecord file_row;
    file_row.id = file;
    file_row.type = "file";
    file_row.name = "a.pdf";
    file_row.local_path = "Contacts/Ann Lee/a.pdf";
    file_row.remote_updated_at = "2000-01-01T00:00:00.000Z"; // the version seen here
    file_row.is_downloaded = true;
    file_row.sync_status = "modified";
    ASSERT_TRUE(db->upsert_sync_state(file_row));
    ASSERT_TRUE(db->set_setting("last_synced_at", "2000-01-01T00:00:00.000Z"));
    // The order matters: the delete is queued first and the update of the same id after it, so the
    // pass has to carry the outcome of the contested delete over to a later row.
    queue("delete", file, (drive / "Contacts/Ann Lee/a.pdf").string());
    queue("update", file, write("Contacts/Ann Lee/a.pdf", "a new file at its place"));
    push();

    EXPECT_TRUE(server.requests("DELETE", "/files/").empty());
    EXPECT_TRUE(server.requests("POST", "/upload-url$").empty());
    EXPECT_EQ(server.file(file)->content, "colleague's");
    EXPECT_TRUE(db->list_pending_changes().value().empty());
    const auto kept = state(file);
    ASSERT_TRUE(kept);
    // Being "synced" while not downloaded is how the row waits for the service's copy. Its remote
    // time has moved on from the old one, so the same difference no longer counts as a contest.
    EXPECT_EQ(kept->sync_status, "synced");
    EXPECT_FALSE(kept->is_downloaded);
    EXPECT_NE(kept->remote_updated_at, "2000-01-01T00:00:00.000Z");
}

TEST_F(PushTest, RefusedChangesAreGivenUpAtOnceOthersRetried) {
    const auto file = server.add_file({"a.pdf", {std::nullopt, ann, std::nullopt}, "x"});
    // These faults carry no count and stay until clear_faults(). All three changes concern the
    // same file, and the refused rename must not keep the delete behind it from being tried in the
    // same pass.
    server.add_fault(fault("PATCH", "/files/", 403));
    server.add_fault(fault("DELETE", "/files/", 403));
    const auto rename = queue("rename", file, std::nullopt, json({{"newName", "b.pdf"}}).dump());
    const auto remove = queue("delete", file, std::nullopt);
    const auto no_name = queue("rename", file, std::nullopt, "not json");
    EXPECT_EQ(push(), 0u);

    // One refusal is enough to reach Failed, with the count set straight to 3 although only one
    // request was made. A transient failure gets to Failed only at a count of 4, as the next test
    // shows, so the count tells the two kinds of failed row apart.
    const auto given_up = row(rename);
    EXPECT_EQ(given_up.status, ChangeStatus::Failed);
    EXPECT_EQ(given_up.retry_count, 3);
    EXPECT_EQ(given_up.error, "Rejected: Forbidden");
    // A file delete refused with 403 is tried again, as is a rename without a name.
    EXPECT_EQ(row(remove).status, ChangeStatus::Pending);
    EXPECT_EQ(row(remove).retry_count, 1);
    EXPECT_EQ(row(no_name).status, ChangeStatus::Pending);
    EXPECT_EQ(row(no_name).retry_count, 1);

    server.clear_faults();
    EXPECT_EQ(push(), 1u); // the delete; the rename without a name fails again
    EXPECT_EQ(row(rename).status, ChangeStatus::Failed);
    // One PATCH over both passes proves two things: the refused rename was not sent again once the
    // fault was gone, and the rename with the unreadable payload never reached the service.
    EXPECT_EQ(api_requests("PATCH", "/files/"), 1u);
}

// Never given up: after four quick tries the change waits, counted as pending and shown with its
// error, and is tried again after a pause that doubles each time.
TEST_F(PushTest, TransientFailureIsRetriedAfterGrowingPausesUntilItGoesThrough) {
    server.add_fault(fault("POST", "/files/upload-url$", 503));
    const auto id = queue("upload", std::nullopt, write("General/a.pdf", "a"));
    for (int run = 1; run <= 4; ++run) {
        EXPECT_EQ(push(), 0u);
        const auto entry = row(id);
        // During the first three tries the row stays pending and shows no error, so a short outage
        // is not reported. The fourth failure makes it Failed and stores the message.
        if (run < 4) {
            EXPECT_EQ(entry.status, ChangeStatus::Pending) << run;
            EXPECT_EQ(entry.retry_count, run);
            EXPECT_FALSE(entry.error);
        } else {
            EXPECT_EQ(entry.status, ChangeStatus::Failed);
            EXPECT_EQ(entry.retry_count, 4);
            ASSERT_TRUE(entry.error);
            EXPECT_TRUE(entry.error->starts_with("Network error: Server error: ")) << *entry.error;
        }
    }
    EXPECT_EQ(api_requests("POST", "/files/upload-url$"), 4u);
    // The row is Failed by now but still counts as a pending change, because it will be tried
    // again. It is also listed among the errors, so the two views overlap on purpose here.
    EXPECT_EQ(db->count_pending_changes().value(), 1);
    const auto shown = database::list_change_errors(*db, 10).value();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].file_path, (drive / "General/a.pdf").string());
    EXPECT_EQ(shown[0].error_message, row(id).error.value());

    // (seconds after the 4th failure, whether the next try is made, the retry count after it)
    const struct {
        std::chrono::seconds wait;
        bool tried;
        int count;
    } steps[] = {{30s, false, 4}, {40s, true, 5}, {100s, false, 5}, {30s, true, 6}};
    // Each wait adds to the clock, and each pause runs from the latest failure. With count 4 the
    // pause is 1 minute: 30 s is too early, 70 s is due and makes it 5. The pause is then 2
    // minutes: 100 s is too early, 130 s is due and makes it 6. A step without a try must leave
    // both the request total and the count as they were.
    std::size_t tries = 4;
    for (const auto& step : steps) {
        clock->advance(step.wait);
        EXPECT_EQ(push(), 0u);
        tries += step.tried ? 1 : 0;
        EXPECT_EQ(api_requests("POST", "/files/upload-url$"), tries);
        EXPECT_EQ(row(id).retry_count, step.count);
        EXPECT_EQ(row(id).status, ChangeStatus::Failed);
    }
    server.clear_faults();
    // At count 6 the pause is 4 minutes, and the clock moves by exactly that much: a change is due
    // as soon as its pause has fully passed, not only afterwards.
    clock->advance(std::chrono::minutes(4));
    EXPECT_EQ(push(), 1u);
    EXPECT_EQ(row(id).status, ChangeStatus::Completed);
    EXPECT_EQ(db->count_pending_changes().value(), 0);
    EXPECT_TRUE(database::list_change_errors(*db, 10).value().empty());
}

// The pause is 1 minute at count 4 and doubles with each further failure, so count 9 gives 2^5 =
// 32 minutes. Count 10 would give 64 and is cut to 60. The count of 1000 checks that the doubling
// stops at the cap and does not overflow.
TEST(RetryPause, DoublesFromOneMinuteUpToOneHour) {
    using std::chrono::minutes;
    EXPECT_EQ(database::retry_pause(4), minutes(1));
    EXPECT_EQ(database::retry_pause(5), minutes(2));
    EXPECT_EQ(database::retry_pause(9), minutes(32));
    EXPECT_EQ(database::retry_pause(10), minutes(60));
    EXPECT_EQ(database::retry_pause(1000), minutes(60));
}

TEST_F(PushTest, InjectedServerErrorKeepsTheRowQueuedForALaterRun) {
    // The last argument limits the fault to one request, so the second pass succeeds without
    // clear_faults(). It strikes while the content is being stored, after the upload URL was
    // handed out, and a half-done upload like that must leave the row pending.
    server.add_fault(fault("PUT", "/storage/", 503, 1));
    const auto id = queue("upload", std::nullopt, write("General/a.pdf", "%PDF"));
    EXPECT_EQ(push(), 0u);
    EXPECT_EQ(row(id).status, ChangeStatus::Pending);
    EXPECT_EQ(push(), 1u);
    EXPECT_EQ(row(id).status, ChangeStatus::Completed);
    EXPECT_EQ(server.find_file("a.pdf")->content, "%PDF");
}

TEST_F(PushTest, FolderCreation) {
    // Four rows with three outcomes. The nested path creates its missing parent as well and
    // completes. A path that stops at the owner's level can never be a plain folder and is refused
    // for good. An unknown owner or a missing path leaves the row pending.
    const auto nested =
        queue("create_folder", std::nullopt, (drive / "Contacts/Ann Lee/Projects/2025").string(),
              std::nullopt, "folder");
    const auto category = queue("create_folder", std::nullopt,
                                (drive / "Contacts/New Person").string(), std::nullopt, "folder");
    const auto unknown = queue("create_folder", std::nullopt,
                               (drive / "Contacts/Unknown/Sub").string(), std::nullopt, "folder");
    const auto no_path = queue("create_folder", std::nullopt, std::nullopt, std::nullopt, "folder");
    EXPECT_EQ(push(), 1u);

    // Both requests belong to the nested path, one for "Projects" and one for "2025". The other
    // three rows must fail before anything is sent.
    EXPECT_EQ(api_requests("POST", "/desktop/folders$"), 2u);
    const auto projects = server.find_folder("Projects");
    ASSERT_TRUE(projects);
    EXPECT_TRUE(server.find_folder("2025", projects->id));
    EXPECT_EQ(row(nested).status, ChangeStatus::Completed);
    EXPECT_EQ(row(category).status, ChangeStatus::Failed);
    EXPECT_EQ(row(category).error,
              "Rejected: 'Contacts/New Person' is a category path, not a folder");
    EXPECT_EQ(row(unknown).status, ChangeStatus::Pending);
    EXPECT_EQ(row(no_path).status, ChangeStatus::Pending);

    // An upload below an owner nobody knows waits for the owner.
    const auto upload = queue("upload", std::nullopt, write("Contacts/Unknown/Sub/a.pdf", "a"));
    // This pass also meets the two folder rows still pending from before. They still cannot go
    // through, so the expected 0 covers them together with the new upload.
    EXPECT_EQ(push(), 0u);
    EXPECT_EQ(row(upload).status, ChangeStatus::Pending);
    EXPECT_EQ(api_requests("POST", "/files/upload-url$"), 0u);
}

TEST_F(PushTest, NothingOutsideTheDriveIsRead) {
    const auto outside_dir = dir.path() / "outside";
    fs::create_directories(outside_dir);
    std::ofstream(outside_dir / "secret.pdf") << "secret";
    fs::create_directory_symlink(outside_dir, drive / "General" / "linked");
    fs::create_symlink(outside_dir / "secret.pdf", drive / "General" / "link.pdf");
    fs::create_directories(drive / "General" / "folder.pdf");
    database::SyncStateRecord known;
    known.id = server.add_file({"known.pdf", {std::nullopt, ann, std::nullopt}, "x"});
    known.type = "file";
    known.name = "known.pdf";
    ASSERT_TRUE(db->upsert_sync_state(known));

    // In order: an absolute path outside the drive, an absolute and a relative path that climb out
    // with "..", a file reached through a linked folder, a link to a file, and a folder with a
    // file's name. The last one lies inside the drive but is no regular file. Comparing path
    // prefixes alone would let the linked ones through.
    const std::string refused_paths[] = {
        (outside_dir / "secret.pdf").string(),
        (drive / "General/../../outside/secret.pdf").string(),
        "../outside/secret.pdf",
        (drive / "General/linked/secret.pdf").string(),
        (drive / "General/link.pdf").string(),
        (drive / "General/folder.pdf").string(),
    };
    std::vector<std::int64_t> ids;
    for (const auto& path : refused_paths) {
        // Each path is queued both as a new file and as a new version of a known one, which makes
        // 12 rows, so the check has to hold for both operations.
        ids.push_back(queue("upload", std::nullopt, path));
        ids.push_back(queue("update", known.id, path));
    }
    // A ".." that stays inside the drive is allowed. The path resolves to "General/a.pdf", and the
    // sync row must hold that resolved form, as checked at the end; otherwise the same file could
    // be known under two paths.
    const auto inside = queue("upload", std::nullopt, "General/sub/../a.pdf");
    write("General/a.pdf", "fine");
    EXPECT_EQ(push(), 1u);

    for (const auto id : ids) {
        const auto entry = row(id);
        EXPECT_EQ(entry.status, ChangeStatus::Failed) << *entry.local_path;
        EXPECT_EQ(entry.retry_count, 3);
        EXPECT_TRUE(entry.error && entry.error->starts_with("Rejected: ")) << *entry.local_path;
    }
    EXPECT_EQ(row(inside).status, ChangeStatus::Completed);
    // Only the accepted file got as far as asking for an upload URL. The refused paths are turned
    // down before any upload request, so not even their names or sizes are sent.
    EXPECT_EQ(api_requests("POST", "/upload-url$"), 1u);
    EXPECT_EQ(api_requests("PUT", "/storage/"), 1u);
    for (const auto& file : server.files()) {
        EXPECT_NE(file.content, "secret");
    }
    const auto uploaded = server.find_file("a.pdf");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->content, "fine");
    ASSERT_TRUE(state(uploaded->id));
    EXPECT_EQ(state(uploaded->id)->local_path, "General/a.pdf");
}

// The two rows differ in form, an absolute path without an id and a relative path with one, but
// neither file exists. There is no content left to send and a retry would not change that, so they
// complete instead of failing.
TEST_F(PushTest, FilesGoneBeforeThePushCompleteWithoutARequest) {
    const auto upload = queue("upload", std::nullopt, (drive / "General/gone.pdf").string());
    const auto update = queue("update", "some-id", "General/gone.pdf");
    EXPECT_EQ(push(), 2u);
    EXPECT_EQ(row(upload).status, ChangeStatus::Completed);
    EXPECT_EQ(row(update).status, ChangeStatus::Completed);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace vantel::sync::testing
