#include "sync/sync_harness.hpp"

#include <thread>

// Work done twice that a user pays for: the same bytes sent to the service twice (a second
// version of a file that did not change), or the same version fetched twice.
namespace vantel::sync::harness {
namespace {

class DoubleWork : public SyncHarness {
public:
    // Bodies of the storage writes the service accepted, in order.
    std::vector<std::string> stored_uploads() {
        std::vector<std::string> bodies;
        for (const auto& r : server.requests("PUT", "^/storage/uploads/")) {
            if (r.status >= 200 && r.status < 300) {
                bodies.push_back(r.body);
            }
        }
        return bodies;
    }

    // A save made well after the download's own write of the file, as a user's edit is.
    void save_later(const std::string& rel, const std::string& content) {
        local_write(rel, content);
        fs::last_write_time(drive / rel,
                            fs::file_time_type::clock::now() + std::chrono::seconds(10));
        settle();
    }

    // Runs one cycle whose upload-URL request is held while `meanwhile` acts, then lets it go.
    void cycle_with_upload_url_held(const std::function<void()>& meanwhile) {
        (void)cycle_with_request_held("POST", "/upload-url$", meanwhile);
    }
};

// The user saves again (same size) while the upload waits for its storage address, before a
// byte of the file was read: what goes up is the second save, once, and no second version
// follows it.
struct SaveBeforeTheRead {
    const char* name;
    bool known_file; // an edit of a file the service has, else a new file
};
void PrintTo(const SaveBeforeTheRead& c, std::ostream* out) {
    *out << c.name;
}

class SaveBeforeTheReadTest : public DoubleWork,
                              public ::testing::WithParamInterface<SaveBeforeTheRead> {};

TEST_P(SaveBeforeTheReadTest, TheSecondSaveGoesUpOnce) {
    const std::string rel = "General/notes.txt";
    std::string id;
    if (GetParam().known_file) {
        id = remote_add("notes.txt", "service v1 bytes");
        converge();
    }
    server.clear_requests();
    local_write(rel, "first save bytes");
    settle();
    cycle_with_upload_url_held([&] {
        local_write(rel, "second save byte");
        settle();
    });
    converge();

    EXPECT_EQ(stored_uploads(), std::vector<std::string>{"second save byte"});
    const auto row = row_at(rel);
    ASSERT_TRUE(row);
    const auto stored = server.file(row->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, "second save byte");
    EXPECT_EQ(stored->version, GetParam().known_file ? 2 : 1);
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(Uploads, SaveBeforeTheReadTest,
                         ::testing::Values(SaveBeforeTheRead{"NewFile", false},
                                           SaveBeforeTheRead{"EditedFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file renamed here and then edited: the edit goes up with the rename (by the push of modified
// files, no update of its own is queued). A colleague's later version then comes down in its
// place: the file standing there is the version this device sent, so it is replaced, not kept
// aside as a conflict copy and sent again as a new file.
TEST_F(DoubleWork, AnEditSentWithARenameIsReplacedByALaterVersionNotSentAgain) {
    const std::string id = remote_add("notes.txt", "service v1 bytes");
    converge();
    local_rename("General/notes.txt", "General/memo.txt");
    settle();
    save_later("General/memo.txt", "user edit bytes!");
    converge();
    ASSERT_EQ(server.file(id).value().content, "user edit bytes!");

    remote_edit(id, "colleague v2 txt");
    converge();

    EXPECT_EQ(stored_uploads(), std::vector<std::string>{"user edit bytes!"});
    EXPECT_EQ(read(drive / "General/memo.txt"), "colleague v2 txt");
    EXPECT_EQ(local_paths_with("user edit bytes!"), std::vector<std::string>{});
    check_invariants();
}

// Two saves before the push: the update queued by the first sends the bytes of the second (the
// second queued nothing, an update already waited). The look at the Drive after a restart
// finds the file as it was sent, not as an edit to send again.
TEST_F(DoubleWork, ASecondSaveSentWithTheFirstIsNotSentAgainAfterARestart) {
    const std::string id = remote_add("notes.txt", "service v1 bytes");
    converge();
    local_write("General/notes.txt", "first save bytes");
    settle();
    save_later("General/notes.txt", "second save byte");
    converge();
    ASSERT_EQ(server.file(id).value().content, "second save byte");

    restart_engine();
    converge();

    EXPECT_EQ(stored_uploads(), std::vector<std::string>{"second save byte"});
    check_invariants();
}

// A colleague edits a file and then deletes it while this device's download of the edit is under
// way, so the download finds nothing: the copy left on disk is the earlier version that this
// device sent or downloaded, still waiting to be replaced. The uncontested delete takes it; it
// does not go up again as a new file. A save made to that copy before the delete is the user's
// and does go up.
struct EditedThenDeleted {
    const char* name;
    bool sent_from_here;  // the earlier version was created here, else downloaded
    bool saved_meanwhile; // the user saves the copy while the download waits
};
void PrintTo(const EditedThenDeleted& c, std::ostream* out) {
    *out << c.name;
}

class EditedThenDeletedTest : public DoubleWork,
                              public ::testing::WithParamInterface<EditedThenDeleted> {};

TEST_P(EditedThenDeletedTest, TheCopyAwaitingTheEditGoesWithTheDelete) {
    const std::string rel = "General/notes.txt";
    std::string id;
    if (GetParam().sent_from_here) {
        local_write(rel, "earlier version!");
        settle();
    } else {
        id = remote_add("notes.txt", "earlier version!");
    }
    converge();
    id = row_at(rel).value().id;
    ASSERT_EQ(read(drive / rel), "earlier version!");
    const auto sent_before = stored_uploads();

    remote_edit(id, "colleague's edit");
    (void)cycle_with_request_held("GET", "^/storage/files/", [&] {
        if (GetParam().saved_meanwhile) {
            save_later(rel, "the user's save!");
        }
        remote_delete(id);
    });
    converge();

    auto sent = sent_before;
    if (GetParam().saved_meanwhile) {
        EXPECT_EQ(read(drive / rel), "the user's save!");
        sent.push_back("the user's save!");
    } else {
        EXPECT_FALSE(fs::exists(drive / rel));
    }
    EXPECT_EQ(stored_uploads(), sent);
    check_invariants();
}

INSTANTIATE_TEST_SUITE_P(Downloads, EditedThenDeletedTest,
                         ::testing::Values(EditedThenDeleted{"SentFromHere", true, false},
                                           EditedThenDeleted{"DownloadedHere", false, false},
                                           EditedThenDeleted{"SavedBeforeTheDelete", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two updates of one save wait in the queue (an update whose try failed is retried beside the
// one a later look at the file queued, as the rescan after a rebuild from the service does): the
// first sends the save, and the second finds the file already sent and sends nothing.
TEST_F(DoubleWork, TwoQueuedUpdatesOfOneSaveSendItOnce) {
    const auto id = remote_add("notes.txt", "service v1 bytes");
    converge();
    const std::string rel = row_of(id).value().local_path.value();
    save_later(rel, "the user's save");
    const auto queued = pending();
    ASSERT_EQ(queued.size(), 1u);
    ASSERT_TRUE(db->queue_local_change("update", "file", id, queued.front().local_path,
                                       std::nullopt));
    server.clear_requests();
    converge();

    EXPECT_EQ(stored_uploads(), std::vector<std::string>{"the user's save"});
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
