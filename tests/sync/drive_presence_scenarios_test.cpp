#include "sync/sync_harness.hpp"

#include <thread>

// Changes made while nobody watched, and a Drive folder that is not where it was: what was
// changed is pushed once, and a Drive (or a top folder) that is gone is never taken for the
// user's delete of everything in it.
namespace vantel::sync::harness {
namespace {

class DrivePresenceScenarios : public SyncHarness {
public:
    std::string path_of(const std::string& id) { return row_of(id).value().local_path.value(); }

    // A file in General and one in Ann's folder, synced.
    struct MemoAndBrief {
        std::string memo_path;
        std::string brief_path;
    };
    MemoAndBrief synced_memo_and_brief(const std::string& memo, const std::string& brief) {
        const auto memo_id = remote_add("memo.pdf", memo);
        const auto brief_id = remote_add("brief.pdf", brief, {std::nullopt, ann, std::nullopt});
        converge();
        return {path_of(memo_id), path_of(brief_id)};
    }

    bool live_on_service(const std::string& id) {
        const auto file = server.file(id);
        return file && !file->deleted;
    }

    bool any_delete_queued() {
        const auto rows = pending();
        return std::any_of(rows.begin(), rows.end(), [](const auto& row) {
            return row.operation == database::ChangeOperation::Delete ||
                   row.operation == database::ChangeOperation::DeleteFolder;
        });
    }

    // The whole Drive folder goes, as `rm -rf` by root would take it (the protected folders too).
    // A root folder the sync puts back while the removal runs makes it fail: it is run again
    // after a moment, as a user would (the sync may still be writing a download into it).
    void remove_drive() {
        std::error_code ec;
        for (int i = 0; i < 50 && fs::exists(drive); ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            for (const auto* top : {"Contacts", "Companies"}) {
                clear_immutable_flag(drive / top);
            }
            fs::remove_all(drive, ec);
        }
        ASSERT_FALSE(fs::exists(drive)) << ec.message();
    }

    void expect_drive_not_found() {
        const auto ran = sync();
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().to_string(), "Drive folder not found: " + drive.string());
        EXPECT_EQ(engine->drive_error(), "Drive folder not found: " + drive.string());
        EXPECT_FALSE(any_delete_queued());
        const auto files = server.files(true);
        EXPECT_TRUE(
            std::none_of(files.begin(), files.end(), [](const auto& f) { return f.deleted; }));
    }

    // A sync whose first request matching `pattern` waits until it is released.
    struct HeldSync {
        standin::FaultId hold;
        std::thread cycle;
    };
    HeldSync sync_holding(const std::string& pattern) {
        standin::Fault hold;
        hold.path_pattern = pattern;
        hold.delay = 30s;
        hold.times = 1;
        const auto id = server.add_fault(hold);
        const auto seen = server.requests("", pattern).size();
        auto running = engine;
        HeldSync held{id, std::thread([running] { (void)running->run_sync(); })};
        EXPECT_TRUE(server.wait_for_requests("", pattern, seen + 1, 3000ms));
        return held;
    }
    void release(HeldSync& held) {
        server.remove_fault(held.hold);
        held.cycle.join();
    }

    // Waits (as the task does, every idle wait) until a sync finds the Drive again.
    void sync_until_found() {
        for (int i = 0; i < 20; ++i) {
            settle();
            if (auto ran = sync(); ran || ran.error().kind != SyncError::Kind::DriveNotFound) {
                break;
            }
        }
        converge();
    }
};

// Each change is made while the engine is stopped, and reaches the service once after a start.
TEST_F(DrivePresenceScenarios, ChangesMadeWhileStoppedArePushedOnceAfterARestart) {
    const auto edited = remote_add("edited.pdf", "edited v1");
    const auto removed = remote_add("removed.pdf", "removed v1");
    const auto kept = remote_add("kept.pdf", "kept v1", {std::nullopt, ann, std::nullopt});
    converge();
    const std::string edited_path = path_of(edited);
    const std::string removed_path = path_of(removed);
    const std::string kept_path = path_of(kept);

    struct Case {
        std::string what;
        std::function<void()> change;
        std::function<void()> expect;
    };
    const std::vector<Case> cases = {
        {"an edit", [&] { local_write(edited_path, "edited v2, longer"); },
         [&] { EXPECT_EQ(server.file(edited)->content, "edited v2, longer"); }},
        {"a new file in General", [&] { local_write("General/new.pdf", "new while closed"); },
         [&] { EXPECT_EQ(live_files_named("new.pdf"), 1U); }},
        {"a new file in a contact's folder",
         [&] { local_write("Contacts/Ann Lee/note.pdf", "note while closed"); },
         [&] {
             EXPECT_EQ(live_files_named("note.pdf"), 1U);
             EXPECT_EQ(server.file(row_at("Contacts/Ann Lee/note.pdf").value().id)->contact_id,
                       ann);
         }},
        {"a delete",
         [&] {
             written.erase("removed v1");
             deleted_remote.insert(removed);
             fs::remove(drive / removed_path);
         },
         [&] { EXPECT_FALSE(live_on_service(removed)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stop_engine();
        c.change();
        start_engine();
        converge();
        converge(); // a second start and sync push nothing more
        restart_engine();
        converge();
        c.expect();
        EXPECT_EQ(read(drive / kept_path), "kept v1");
        check_invariants();
    }
}

// Deleted while the app runs, by root: nothing is deleted on the service; the error is shown
// until the folder is re-created, and the tree is then rebuilt from the service.
TEST_F(DrivePresenceScenarios, TheDriveRemovedWhileRunningDeletesNothingAndIsRebuilt) {
    const auto general = remote_add("memo.pdf", "memo");
    const auto contact = remote_add("brief.pdf", "brief", {std::nullopt, ann, std::nullopt});
    converge();
    remove_drive();
    settle();
    expect_drive_not_found();
    EXPECT_FALSE(fs::exists(drive)) << "the Drive was created in place of the lost one";

    fs::create_directories(drive); // re-created by the user
    sync_until_found();
    EXPECT_EQ(read(drive / path_of(general)), "memo");
    EXPECT_EQ(read(drive / path_of(contact)), "brief");
    EXPECT_FALSE(engine->drive_error());
    check_invariants();
}

// The Drive folder seen removed, then a stop (a crash) before its return was handled: the folder
// found there again at the next start, empty, is the re-created one and is rebuilt. Once rebuilt,
// an empty folder at a later start is an unmounted disk's again, and held.
TEST_F(DrivePresenceScenarios, TheDriveRemovedBeforeARestartIsRebuiltWhenReCreatedEmpty) {
    const auto [memo_path, brief_path] = synced_memo_and_brief("memo", "brief");
    remove_drive();
    settle();
    expect_drive_not_found();
    stop_engine();                 // the folder's removal was heard, its return never
    fs::create_directories(drive); // re-created by the user while the app is not running
    start_engine();
    sync_until_found();
    EXPECT_EQ(read(drive / memo_path), "memo");
    EXPECT_EQ(read(drive / brief_path), "brief");
    EXPECT_FALSE(engine->drive_error());
    check_invariants();

    stop_engine();
    const auto away = base / "unmounted";
    fs::create_directories(away);
    for (const auto& entry : fs::directory_iterator(drive)) {
        clear_immutable_flag(entry.path());
        fs::rename(entry.path(), away / entry.path().filename());
    }
    start_engine();
    settle();
    expect_drive_not_found();
    EXPECT_FALSE(fs::exists(drive / "General")) << "created on an unmounted disk's mount point";
}

// A Drive folder missing at start (a disk not mounted), and one that is there but empty (the
// mount point of a disk not mounted): held, shown, and everything back with the Drive.
TEST_F(DrivePresenceScenarios, AnAbsentDriveAtStartIsHeldUntilItIsBack) {
    const auto general = remote_add("memo.pdf", "memo");
    const auto contact = remote_add("brief.pdf", "brief", {std::nullopt, ann, std::nullopt});
    local_write("General/local only.pdf", "only here");
    converge();
    const auto away = base / "unmounted";

    for (const bool root_too : {true, false}) {
        SCOPED_TRACE(root_too ? "the Drive folder missing" : "the Drive folder empty");
        stop_engine();
        fs::create_directories(away);
        for (const auto& entry : fs::directory_iterator(drive)) {
            fs::rename(entry.path(), away / entry.path().filename());
        }
        if (root_too) {
            fs::remove(drive);
        }
        start_engine();
        settle();
        expect_drive_not_found();
        EXPECT_EQ(fs::exists(drive), !root_too);
        EXPECT_FALSE(fs::exists(drive / "Contacts"));

        fs::create_directories(drive);
        for (const auto& entry : fs::directory_iterator(away)) {
            fs::rename(entry.path(), drive / entry.path().filename());
        }
        sync_until_found();
        EXPECT_EQ(read(drive / path_of(general)), "memo");
        EXPECT_EQ(read(drive / path_of(contact)), "brief");
        EXPECT_EQ(read(drive / "General/local only.pdf"), "only here");
        check_invariants();
    }
}

// A top folder gone as a whole is a lost copy too (and rebuilt); so are deletes found at start
// beyond a large share of the tracked files. A single file deleted is a delete.
TEST_F(DrivePresenceScenarios, AWholeTopFolderOrMostFilesGoneDeleteNothing) {
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        ids.push_back(remote_add(fmt::format("file {}.pdf", i), fmt::format("bytes {}", i)));
    }
    converge();

    fs::remove_all(drive / "General"); // while running
    settle();
    EXPECT_FALSE(any_delete_queued());
    converge();
    EXPECT_EQ(read(drive / path_of(ids[0])), "bytes 0");

    std::vector<std::string> paths;
    for (const auto& id : ids) {
        paths.push_back(path_of(id));
    }
    stop_engine();
    for (int i = 0; i < 20; ++i) {
        fs::remove(drive / paths[i]); // a restored backup, a swapped disk
    }
    start_engine();
    settle();
    EXPECT_FALSE(any_delete_queued());
    converge();
    EXPECT_EQ(read(drive / path_of(ids[19])), "bytes 19");
    EXPECT_EQ(server.files().size(), 24U);

    local_delete(path_of(ids[23])); // the user's own delete goes through
    converge();
    EXPECT_FALSE(live_on_service(ids[23]));
    check_invariants();
}

// A company's folder has no row of its own: gone with its top folder, or with the whole Drive,
// the files inside are a lost local copy like the rest, and come back.
TEST_F(DrivePresenceScenarios, ACompanyFolderGoneWithItsTopFolderDeletesNothing) {
    const auto report = remote_add("report.pdf", "report", {std::nullopt, std::nullopt, acme});
    const auto books = server.add_folder({"Books", {std::nullopt, std::nullopt, acme}});
    const auto ledger = remote_add("ledger.pdf", "ledger", {books, std::nullopt, acme});
    converge();
    const std::string report_path = path_of(report);
    const std::string ledger_path = path_of(ledger);

    for (const bool whole_drive : {false, true}) {
        SCOPED_TRACE(whole_drive ? "the Drive folder removed" : "Companies removed");
        if (whole_drive) {
            remove_drive();
        } else {
            clear_immutable_flag(drive / "Companies");
            fs::remove_all(drive / "Companies");
        }
        settle();
        EXPECT_FALSE(any_delete_queued());
        if (whole_drive) {
            fs::create_directories(drive); // re-created by the user
            sync_until_found();
        } else {
            converge();
        }
        EXPECT_EQ(read(drive / report_path), "report");
        EXPECT_EQ(read(drive / ledger_path), "ledger");
        check_invariants();
    }
}

// An edit waiting to be sent when its folder went as a whole is lost with it: the service's
// version comes back in its place, and nothing stays waiting.
TEST_F(DrivePresenceScenarios, AnEditWaitingWhenItsTopFolderWentGivesWayToTheServiceVersion) {
    const auto [memo_path, brief_path] = synced_memo_and_brief("memo v1", "brief v1");

    for (const bool whole_drive : {false, true}) {
        SCOPED_TRACE(whole_drive ? "the Drive folder removed" : "General removed");
        const std::string memo_edit = fmt::format("memo edited, never sent {}", whole_drive);
        const std::string brief_edit = fmt::format("brief edited, never sent {}", whole_drive);
        const std::string brief_before = read(drive / brief_path);
        local_write(memo_path, memo_edit);
        local_write(brief_path, brief_edit);
        settle();
        ASSERT_EQ(pending().size(), 2U);
        // Gone with the disk before they were sent.
        written.erase(memo_edit);
        written.erase(brief_edit);
        written.insert("memo v1");
        written.insert(brief_before);
        if (whole_drive) {
            remove_drive();
            settle();
            fs::create_directories(drive); // re-created by the user
            sync_until_found();
        } else {
            fs::remove_all(drive / "General");
            settle();
            converge();
        }
        EXPECT_EQ(read(drive / memo_path), "memo v1");
        // A contact's folder is not in General: its edit is sent.
        EXPECT_EQ(read(drive / brief_path), whole_drive ? brief_before : brief_edit);
        if (!whole_drive) {
            written.erase(brief_before);
            written.insert(brief_edit);
        }
        check_invariants();
    }
}

// Removals that reach the task after their top folder went as a whole are part of the lost copy:
// a file just downloaded (its echo window still open when "Contacts" goes, so it is looked at
// again later, below the "Contacts" put back at once), a file moved into "General" just before
// "General" went (its old place is not its delete), and "Contacts" emptied while the app was
// closed (put back empty at the next start).
TEST_F(DrivePresenceScenarios, RemovalsHeardAfterTheirTopFolderWentDeleteNothing) {
    const auto [memo_path, brief_path] = synced_memo_and_brief("memo", "brief");
    const auto brief = row_at(brief_path).value().id;
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    const auto return_id = remote_add("return.pdf", "tax return", {tax, ann, std::nullopt});
    converge();
    const std::string return_path = path_of(return_id);

    struct Case {
        std::string what;
        std::function<void()> lose;
    };
    const std::vector<Case> cases = {
        {"Contacts removed while a download's echo window is open",
         [&] {
             const auto late = remote_add("late.pdf", "late", {std::nullopt, ann, std::nullopt});
             ASSERT_TRUE(engine->run_sync()); // no settle: the clock stays inside the window
             ASSERT_TRUE(fs::exists(drive / path_of(late)));
             clear_immutable_flag(drive / "Contacts");
             fs::remove_all(drive / "Contacts");
             settle();
         }},
        {"a file moved into General, then General removed",
         [&] {
             local_rename(brief_path, "General/brief.pdf");
             deleted_remote.erase(brief); // lost with General before it was sent
             fs::remove_all(drive / "General");
             settle();
         }},
        // The delete of its old place is queued (the pairing window is over) beside the
        // upload of its new one, and neither has gone when the new place is lost.
        {"a file moved into General, its delete queued, then General removed",
         [&] {
             local_rename(brief_path, "General/brief.pdf");
             deleted_remote.erase(brief);
             settle();
             ASSERT_TRUE(any_delete_queued());
             fs::remove_all(drive / "General");
             settle();
         }},
        {"a file moved into General, its delete queued, then the whole Drive removed",
         [&] {
             local_rename(brief_path, "General/brief.pdf");
             deleted_remote.erase(brief);
             settle();
             ASSERT_TRUE(any_delete_queued());
             remove_drive();
             settle();
             fs::create_directories(drive); // back (a disk mounted again)
             settle();
         }},
        {"Contacts removed while the app was closed",
         [&] {
             stop_engine();
             clear_immutable_flag(drive / "Contacts");
             fs::remove_all(drive / "Contacts");
             start_engine(); // puts "Contacts" back, empty
             settle();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.lose();
        EXPECT_FALSE(any_delete_queued());
        converge();
        EXPECT_EQ(read(drive / brief_path), "brief");
        EXPECT_EQ(read(drive / return_path), "tax return");
        EXPECT_EQ(read(drive / memo_path), "memo");
        check_invariants();
    }
}

// A new file whose upload is on its way when its top folder, or the whole Drive, goes: the
// service's copy is the only one left; it comes back and is never deleted there.
TEST_F(DrivePresenceScenarios, ANewFileLostWhileItsUploadRunsComesBackFromTheService) {
    (void)synced_memo_and_brief("memo", "brief");
    for (const bool whole_drive : {false, true}) {
        SCOPED_TRACE(whole_drive ? "the Drive folder removed" : "General removed");
        const std::string name = whole_drive ? "General/new in drive.pdf" : "General/new.pdf";
        local_write(name, "new " + name);
        settle();
        auto held = sync_holding("/confirm-upload$");
        if (whole_drive) {
            remove_drive();
            settle();
            fs::create_directories(drive); // re-created by the user
        } else {
            fs::remove_all(drive / "General");
        }
        settle();
        release(held);
        settle();
        EXPECT_FALSE(any_delete_queued());
        sync_until_found();
        EXPECT_EQ(read(drive / name), "new " + name);
        EXPECT_EQ(live_files_named(fs::path(name).filename().string()), 1U);
        check_invariants();
    }
}

// A top folder lost while a sync waits for the service's changes: that sync applies them as
// changes (never as the whole tree, which would retire everything they do not name) and keeps
// the rebuild asked for meanwhile for the next sync.
TEST_F(DrivePresenceScenarios, ATopFolderLostWhileASyncPullsIsRebuiltByTheNextSync) {
    const auto [memo_path, brief_path] = synced_memo_and_brief("memo", "brief");

    auto held = sync_holding("/sync/changes$");
    fs::remove_all(drive / "General");
    settle();
    release(held);
    EXPECT_EQ(read(drive / brief_path), "brief");
    ASSERT_TRUE(row_at(brief_path));

    converge();
    EXPECT_EQ(read(drive / memo_path), "memo");
    check_invariants();
}

// The rebuild after a lost copy puts the folders back at once and downloads the files again; when
// those downloads fail, a start after it takes nothing still missing for the user's delete.
TEST_F(DrivePresenceScenarios, ARebuildWhoseDownloadsFailDeletesNothingAtTheNextStart) {
    const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
    const auto [memo_path, brief_path] = synced_memo_and_brief("memo", "brief");
    const std::string tax_path = path_of(tax);
    remove_drive();
    settle();
    fs::create_directories(drive); // re-created by the user

    standin::Fault downloads;
    downloads.path_pattern = "/download$";
    downloads.status = 500;
    server.add_fault(downloads);
    for (int i = 0; i < 3; ++i) {
        (void)sync(); // the Drive found again and rebuilt; its downloads fail
    }
    EXPECT_TRUE(fs::is_directory(drive / tax_path));
    restart_engine();
    settle();
    EXPECT_FALSE(any_delete_queued());

    server.clear_faults();
    converge();
    EXPECT_EQ(read(drive / memo_path), "memo");
    EXPECT_EQ(read(drive / brief_path), "brief");
    EXPECT_TRUE(fs::is_directory(drive / tax_path));
    check_invariants();
}

// While the Drive is lost, a colleague adds a file of the same name beside a known one: the
// rebuild, with neither on disk, gives the new one a name of its own.
TEST_F(DrivePresenceScenarios, ANewFileNamedAsAKnownOneIsRebuiltBesideIt) {
    const auto first = remote_add("memo.pdf", "the first memo");
    converge();
    remove_drive();
    settle();
    const auto second = remote_add("memo.pdf", "the second memo");
    fs::create_directories(drive); // re-created by the user
    sync_until_found();
    EXPECT_NE(path_of(first), path_of(second));
    EXPECT_EQ(read(drive / path_of(first)), "the first memo");
    EXPECT_EQ(read(drive / path_of(second)), "the second memo");
    check_invariants();
}

// A conflict waiting for the user when a top folder is lost: the rebuild leaves the file where
// the conflict names it (the service's rename waits for the answer), and both versions stay.
TEST_F(DrivePresenceScenarios, AConflictWaitingThroughARebuildKeepsBothVersions) {
    const auto [memo_path, brief_path] = synced_memo_and_brief("memo", "brief v1");
    const auto brief = row_at(brief_path).value().id;
    ASSERT_TRUE(db->set_setting("conflict_resolution", "ask"));
    local_write(brief_path, "brief, my version");
    remote_edit(brief, "brief, their version");
    (void)sync();
    (void)sync();
    ASSERT_EQ(engine->pending_conflicts().size(), 1U);

    ASSERT_TRUE(server.rename_file(brief, "renamed brief.pdf"));
    fs::remove_all(drive / "General");
    settle();
    (void)sync(); // the rebuild
    for (const auto& conflict : engine->pending_conflicts()) {
        ASSERT_TRUE(engine->resolve_conflict(conflict.file_id, Resolution::KeepBoth));
    }
    converge();
    EXPECT_EQ(read(drive / memo_path), "memo");
    check_invariants();
}

// A tracked folder the user replaced by a link to a folder outside the Drive is their change:
// the service's next version of a file in it is never written through the link.
TEST_F(DrivePresenceScenarios, ATrackedFolderTurnedIntoAnOutsideLinkIsNeverWrittenThrough) {
    const auto folder = server.add_folder({"Reports"});
    const auto report = remote_add("r.pdf", "v1", {folder, std::nullopt, std::nullopt});
    converge();
    const auto folder_path = drive / fs::path(path_of(report)).parent_path();
    ASSERT_TRUE(fs::is_directory(folder_path));

    stop_engine();
    const auto outside = base / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "r.pdf") << "the user's own file outside the Drive";
    fs::remove_all(folder_path);
    fs::create_directory_symlink(outside, folder_path);
    start_engine();
    remote_edit(report, "v2");
    for (int i = 0; i < 3; ++i) {
        (void)sync();
    }

    EXPECT_EQ(read(outside / "r.pdf"), "the user's own file outside the Drive");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"r.pdf"});
    EXPECT_TRUE(fs::is_symlink(folder_path));
    EXPECT_EQ(server.file(report)->content, "v2");
}

// A file replaced by a folder of the same name while the app was closed: the file's delete is
// sent and the folder, with what it holds, is tracked in its place.
TEST_F(DrivePresenceScenarios, AFileReplacedByAFolderOfItsNameIsDeletedAndTheFolderTracked) {
    const auto plan = remote_add("plan", "plan v1", {std::nullopt, ann, std::nullopt});
    converge();
    const auto plan_path = path_of(plan);

    stop_engine();
    written.erase("plan v1");
    deleted_remote.insert(plan);
    fs::remove(drive / plan_path);
    local_write(plan_path + "/part one.txt", "part one");
    start_engine();
    converge();
    converge();

    const auto old = server.file(plan);
    EXPECT_TRUE(!old || old->deleted) << "the replaced file stays on the service";
    const auto folder = row_at(plan_path);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, "folder");
    const auto part = row_at(plan_path + "/part one.txt");
    ASSERT_TRUE(part);
    EXPECT_EQ(server.file(part->id)->folder_id, folder->id);
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
