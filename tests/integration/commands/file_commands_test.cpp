#include <fcntl.h>
#include <unistd.h>

#include "database/file_writes.hpp"
#include "integration/commands/commands_fixture.hpp"

namespace vantel::commands::testing {
namespace {

using FileCommandsTest = CommandsTest;

// A launcher that keeps the file open for `held` (as an editor would), appending `edit` before
// it closes it. The open descriptor belongs to this process, which `lsof` sees like any other.
struct HoldingLauncher {
    HoldingLauncher(std::chrono::milliseconds held, std::string edit)
        : held(held), edit(std::move(edit)) {}

    std::chrono::milliseconds held;
    std::string edit;
    // Declared after `held` and `edit` because members are destroyed in reverse order: the
    // jthreads join here before the values they read go away. Leaving a test therefore waits for
    // the file to be closed.
    std::vector<std::jthread> holders;
    std::atomic<int> calls = 0;

    // The returned function keeps `this`, so the launcher object has to stay alive and in place
    // for as long as a command may call it.
    FileLauncher launcher() {
        return [this](const std::string& path) -> std::expected<void, std::string> {
            // Counted before the open is tried, so a count of 0 means that no launch was
            // attempted, not that one failed.
            ++calls;
            // O_APPEND puts the edit after the downloaded bytes, so "v1" becomes "v1 edited".
            // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor and
            // holding the file open longer than `held`.
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) {
                return std::unexpected(std::string("cannot open"));
            }
            // The file is opened before this thread starts, so it is already in use when the
            // launcher returns. Opening it in the thread would leave a gap in which a monitor
            // could find it closed.
            holders.emplace_back([this, fd] {
                std::this_thread::sleep_for(held);
                // With an empty edit nothing is written, which leaves content and modification
                // time alone, as a viewer would.
                if (!edit.empty()) {
                    (void)!::write(fd, edit.data(), edit.size());
                }
                ::close(fd);
            });
            return {};
        };
    }
};

TEST_F(FileCommandsTest, OpenDownloadsLaunchesAndReleasesTheLockOnceTheFileIsClosed) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    state->scheduler = nullptr;
    HoldingLauncher editor(600ms, " edited");
    set_file_launcher(editor.launcher());

    auto opened = run("open_file", {{"fileId", id}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["lock"]["file_id"], id);
    EXPECT_EQ((*opened)["lock"]["is_locked"], true);
    EXPECT_EQ(editor.calls, 1);
    EXPECT_TRUE(row(id).is_downloaded);
    // These two checks count on the editor still holding the file: the 600 ms have to outlast the
    // steps since the launch.
    EXPECT_EQ(entries(state->file_monitors), 1U);
    EXPECT_EQ(entries(state->lock_keepalives), 1U);

    ASSERT_TRUE(eventually([&] { return !app->events_named("lock_auto_released").empty(); }));
    EXPECT_EQ(read(fs::path(drive) / "Contacts/Ann Lee/report.pdf"), "v1 edited");
    const auto events = app->events_named("lock_auto_released");
    ASSERT_EQ(events.size(), 1U);
    // Compared as text, so the order of the keys counts as well: fileId first, then wasModified.
    EXPECT_EQ(events[0].payload.dump(),
              nlohmann::ordered_json({{"fileId", id}, {"wasModified", true}}).dump());
    EXPECT_FALSE(server.lock(id));
    EXPECT_EQ(server.requests("DELETE", "/lock$").size(), 1U);
    // The monitor's own entry may outlive the event it sends, so it is polled for. The keepalive
    // has to be gone by the time the monitor is.
    EXPECT_TRUE(eventually([&] { return entries(state->file_monitors) == 0; }));
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
}

TEST_F(FileCommandsTest, UnchangedFileIsReleasedWithoutModification) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    HoldingLauncher viewer(300ms, "");
    set_file_launcher(viewer.launcher());
    ASSERT_TRUE(run("open_file", {{"fileId", id}}));
    ASSERT_TRUE(eventually([&] { return !app->events_named("lock_auto_released").empty(); }));
    EXPECT_EQ(app->events_named("lock_auto_released")[0].payload["wasModified"], false);
}

// The refusal has to come before anything visible happens: no launch, and no file at the local
// path.
TEST_F(FileCommandsTest, OpenIsRefusedWhileAnotherUserEdits) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    ASSERT_TRUE(server.lock_file_as(id, server.add_user("bo@firm.test", "Bo")));
    HoldingLauncher editor(0ms, "");
    set_file_launcher(editor.launcher());

    auto opened = run("open_file", {{"fileId", id}});
    ASSERT_FALSE(opened);
    // Only the start is compared, since the service's own text follows the status.
    EXPECT_TRUE(opened.error().starts_with("File is being edited by another user: Rejected (409)"))
        << opened.error();
    EXPECT_EQ(editor.calls, 0);
    EXPECT_FALSE(fs::exists(fs::path(drive) / "Contacts/Ann Lee/report.pdf"));
}

// Three ways for an open to fail: the launcher reports an error, a relative path climbs out of the
// Drive, and an absolute path ignores it. After each of them the service must hold no lock on the
// file, and no keepalive may go on renewing one.
TEST_F(FileCommandsTest, FailureAfterTheLockGivesItBack) {
    const auto launch_fails = remote_file("a.pdf", "A", "Contacts/Ann Lee/a.pdf");
    const auto escapes = remote_file("b.pdf", "B", "../outside.pdf");
    const auto absolute = remote_file("c.pdf", "C", "/tmp/vantel-elsewhere.pdf");
    set_file_launcher([](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no application"));
    });

    const struct {
        std::string id;
        std::string error;
    } cases[] = {
        {launch_fails, "Failed to open file: no application"},
        {escapes, "File path lies outside the Drive folder: ../outside.pdf"},
        {absolute, "File path lies outside the Drive folder: /tmp/vantel-elsewhere.pdf"},
    };
    for (const auto& c : cases) {
        auto opened = run("open_file", {{"fileId", c.id}});
        ASSERT_FALSE(opened) << c.id;
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_FALSE(server.lock(c.id)) << c.error;
    }
    EXPECT_EQ(entries(state->lock_keepalives), 0U);
    EXPECT_EQ(entries(state->file_monitors), 0U);
    EXPECT_FALSE(fs::exists(dir.path() / "outside.pdf"));
    // This path is outside the test's own folder, so a file left there by something else would
    // fail the check too.
    EXPECT_FALSE(fs::exists("/tmp/vantel-elsewhere.pdf"));
    // download_file must refuse the escaping path as well, not just open_file.
    EXPECT_FALSE(run("download_file", {{"fileId", escapes}}));
    EXPECT_FALSE(fs::exists(dir.path() / "outside.pdf"));
}

TEST_F(FileCommandsTest, PinDownloadsAndUnpinKeepsTheFile) {
    const auto id = remote_file("report.pdf", "content", "Contacts/Ann Lee/report.pdf");

    // The second round finds the file already downloaded: it gives the same answer, but adds
    // neither a download request nor an activity row, hence the counts of 1 below.
    for (int i = 0; i < 2; ++i) {
        auto pinned = run("pin_file", {{"fileId", id}});
        ASSERT_TRUE(pinned) << pinned.error();
        EXPECT_EQ((*pinned)["is_pinned"], true);
        EXPECT_EQ((*pinned)["is_downloaded"], true);
        EXPECT_EQ((*pinned)["sync_status"], "synced");
    }
    EXPECT_EQ(server.requests("GET", "/download$").size(), 1U);
    EXPECT_EQ(read(fs::path(drive) / "Contacts/Ann Lee/report.pdf"), "content");
    // No hidden temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(drive) / "Contacts/Ann Lee"),
                            fs::directory_iterator()),
              1);
    auto activity = db->list_recent_activity(-1);
    ASSERT_TRUE(activity);
    ASSERT_EQ(activity->size(), 1U);
    EXPECT_EQ(activity->front().operation, database::ChangeOperation::Download);

    // Unpinning answers null and drops the pin alone; the row stays downloaded and the file stays
    // on disk.
    auto unpinned = run("unpin_file", {{"fileId", id}});
    ASSERT_TRUE(unpinned);
    EXPECT_TRUE(unpinned->is_null());
    auto info = run("get_file_info", {{"fileId", id}});
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["is_pinned"], false);
    EXPECT_EQ((*info)["is_downloaded"], true);
    EXPECT_TRUE(fs::exists(fs::path(drive) / "Contacts/Ann Lee/report.pdf"));
    EXPECT_EQ(run("get_file_info", {{"fileId", "nope"}}).error(), "File not found");
}

// A download has two stages that can fail separately: asking the service for the URL, then
// fetching the content from storage. The pin is kept even though the first stage fails, while the
// row must not claim a download in either case.
TEST_F(FileCommandsTest, PinKeepsThePinWhenTheDownloadFails) {
    const auto id = remote_file("report.pdf", "content", "Contacts/Ann Lee/report.pdf");
    server.add_fault(fault("GET", "/download$", 403));
    auto pinned = run("pin_file", {{"fileId", id}});
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error(), "Failed to get download URL: Forbidden");
    EXPECT_TRUE(db->is_pinned(id).value_or(false));
    EXPECT_FALSE(row(id).is_downloaded);

    // Without this the earlier fault would stop the next download at the URL request, and the
    // storage fault would never be reached.
    server.clear_faults();
    server.add_fault(fault("GET", "^/storage/", 403));
    auto fetched = run("download_file", {{"fileId", id}});
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "Download failed with status: 403 Forbidden");
    EXPECT_FALSE(row(id).is_downloaded);
    EXPECT_FALSE(fs::exists(fs::path(drive) / "Contacts/Ann Lee/report.pdf"));
    // is_empty throws when the folder does not exist, so this also shows that the folder was made
    // before the fetch failed and that no partial file remains in it.
    EXPECT_TRUE(fs::is_empty(fs::path(drive) / "Contacts/Ann Lee"));
}

TEST_F(FileCommandsTest, ListShowsSyncedFilesAndCorrectsMissingOnes) {
    // An ASSERT in a lambda leaves just the lambda, so a failed insert is reported but the test
    // goes on.
    auto add = [&](const std::string& id, const std::string& status, bool downloaded,
                   std::optional<std::string> path) {
        database::SyncStateRecord r;
        r.id = id;
        r.type = "file";
        r.name = id + ".pdf";
        r.local_path = std::move(path);
        r.sync_status = status;
        r.is_downloaded = downloaded;
        ASSERT_TRUE(db->upsert_sync_state(r));
    };
    fs::create_directories(fs::path(drive) / "General");
    std::ofstream(fs::path(drive) / "General/a.pdf") << "here";
    add("a", "synced", true, "General/a.pdf");
    add("b", "conflict", true, "General/b.pdf"); // gone from disk
    add("c", "pending_download", false, "General/c.pdf");
    add("d", "modified", true, "General/d.pdf");
    add("e", "deleted", true, "General/e.pdf");
    // With no path there is nothing to look for on disk, so this row keeps its downloaded flag.
    add("f", "synced", true, std::nullopt);
    ASSERT_TRUE(db->add_pinned_file("c"));

    auto listed = run("list_synced_files");
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& info : *listed) {
        ids.push_back(info["id"]);
    }
    // The "modified" and "deleted" rows are left out. The checks below use positions in this
    // order: 0 is a, 1 is b, 2 is c and 3 is f.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "f"}));
    EXPECT_EQ((*listed)[0]["is_downloaded"], true);
    EXPECT_EQ((*listed)[1]["is_downloaded"], false);
    EXPECT_EQ((*listed)[2]["is_pinned"], true);
    EXPECT_EQ((*listed)[3]["is_downloaded"], true);
    // The correction is written to the database, not just shown in the list, and it clears the
    // flag without touching the conflict status.
    EXPECT_FALSE(row("b").is_downloaded);
    EXPECT_EQ(row("b").sync_status, "conflict");

    // A row moved meanwhile keeps its new path and state.
    ASSERT_TRUE(db->update_local_path("a", "General/renamed.pdf"));
    // The path given is the one that was looked up, and the row no longer has it, so nothing is
    // changed and the answer is false. value_or(true) makes a database error fail the check
    // instead of passing as false.
    EXPECT_FALSE(database::mark_file_missing(*db, "a", "General/a.pdf").value_or(true));
    EXPECT_TRUE(row("a").is_downloaded);
    EXPECT_EQ(row("a").local_path, "General/renamed.pdf");
}

// The stored visibility follows the service: it changes after an accepted request and stays put
// after a refused one. The third toggle therefore starts from "client_visible" and gives
// "internal"; had the refused call changed the row, it would go the other way.
TEST_F(FileCommandsTest, ToggleVisibilityAsksTheServiceFirst) {
    const auto id = remote_file("report.pdf", "v1", "Contacts/Ann Lee/report.pdf");
    auto shown = run("toggle_file_visibility", {{"fileId", id}});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "client_visible");
    EXPECT_EQ(server.file(id)->visibility, "client_visible");
    EXPECT_EQ(row(id).visibility, "client_visible");

    server.add_fault(fault("PATCH", "/desktop/files/", 403));
    auto refused = run("toggle_file_visibility", {{"fileId", id}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Forbidden");
    EXPECT_EQ(row(id).visibility, "client_visible");
    server.clear_faults();

    auto hidden = run("toggle_file_visibility", {{"fileId", id}});
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, "internal");
    EXPECT_EQ(run("toggle_file_visibility", {{"fileId", "nope"}}).error(), "File not found");
}

} // namespace
} // namespace vantel::commands::testing
