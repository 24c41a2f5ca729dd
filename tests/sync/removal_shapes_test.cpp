#include "sync/sync_harness.hpp"

#include <cstdlib>
#include <unistd.h>

#include "integration/commands/command_caller.hpp"
#include "lib/app_state.hpp"

// Many files removed at once while the app runs, in the shapes a user's hands and scripts give
// it, are a lost local copy: nothing is deleted on the service, the files come back, and the
// dashboard says why. A few removals are the user's deletes and go out.
//
// Run as root and, by tests/scripts/unprivileged_sync_test.sh, as an unprivileged user who owns
// the Drive: root ignores the write protection of "Contacts" and "Companies", so its `rm -rf`
// takes the whole Drive folder, while the owner's stops at those two and leaves the folder there.
namespace vantel::sync::harness {
namespace {

class RemovalShapes : public SyncHarness {
public:
    RemovalShapes() { watcher_idle_wait = 50ms; }

    // 42 files: 10 in General (4 of them in a folder), 27 in Ann's folder (3 of them in a
    // folder), 5 in Acme's.
    void SetUp() override {
        SyncHarness::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const auto projects = server.add_folder({"Projects"});
        const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
        auto add = [&](int count, const std::string& stem, standin::Placement placement) {
            for (int i = 0; i < count; ++i) {
                remote_add(fmt::format("{} {}.pdf", stem, i), fmt::format("{} bytes {}", stem, i),
                           placement);
            }
        };
        add(6, "memo", {});
        add(4, "plan", {projects});
        add(24, "brief", {std::nullopt, ann});
        add(3, "return", {tax, ann});
        add(5, "invoice", {std::nullopt, std::nullopt, acme});
        converge();
        synced = local_files();
        ASSERT_EQ(synced.size(), 42U);
    }

    // `command` run by /bin/sh as this process's user, with $drive set to the Drive folder.
    void as_user(const std::string& command) {
        ASSERT_EQ(::setenv("drive", drive.c_str(), 1), 0);
        (void)std::system(command.c_str()); // rm reports the entries it may not remove
    }

    std::size_t deletes_sent() {
        return server.requests("DELETE", "/(files|folders)/[^/]+$").size();
    }

    // The dashboard's list of errors, as get_sync_status gives it.
    std::vector<std::string> dashboard_errors() {
        auto state = std::make_shared<lib::AppState>();
        state->db = db;
        state->sync_engine = engine;
        const auto answer = commands::testing::CommandCaller(state).call("get_sync_status");
        EXPECT_TRUE(answer.value) << answer.error.value_or("");
        std::vector<std::string> texts;
        if (answer.value) {
            const auto status = nlohmann::json::parse(*answer.value);
            for (const auto& error : status["errors"]) {
                texts.push_back(error["error_message"].get<std::string>());
            }
        }
        return texts;
    }

    std::string not_sent(int removed) {
        return fmt::format("{} of 42 tracked files were removed from {}; not deleting them on "
                           "the service",
                           removed, drive.string());
    }

    std::map<std::string, std::string> synced;
};

TEST_F(RemovalShapes, ManyRemovedAtOnceDeleteNothingAndComeBack) {
    const bool owner = ::geteuid() != 0;
    struct Shape {
        std::string what;
        std::function<void()> remove;
        int counted; // the files the notice names
        // Root's `rm -rf` of the Drive takes the protected folders too: every top folder goes
        // as a whole (or the Drive folder itself), which holds everything with no count made.
        bool root_takes_the_top_folders = false;
    };
    const std::vector<Shape> shapes = {
        {"the owner's rm -rf of the Drive", [&] { as_user("rm -rf \"$drive\" 2>/dev/null"); }, 42,
         true},
        {"rm of a contact folder's files",
         [&] { as_user("rm -f \"$drive/Contacts/Ann Lee/\"* 2>/dev/null"); }, 24},
        {"a contact folder emptied", [&] { as_user("rm -rf \"$drive/Contacts/Ann Lee/\"*"); }, 27},
        // A file at a time, with the watcher's passes and sync cycles running in between: none
        // of the deletes goes while the removals keep coming.
        {"a script removing most files",
         [&] {
             int removed = 0;
             for (const auto& [rel, bytes] : synced) {
                 if (rel.starts_with("Contacts/Ann Lee/brief 1")) {
                     continue; // "brief 1", "brief 10" to "brief 19" are left
                 }
                 fs::remove(drive / rel);
                 if (++removed % 4 == 0) {
                     idle_passes->wait_for(idle_passes->count() + 2, 1000ms);
                     clock->advance(1s);
                     ASSERT_TRUE(engine->run_sync());
                     ASSERT_EQ(deletes_sent(), 0U) << "sent while the removals went on";
                 }
             }
         },
         31},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        shape.remove();
        settle();
        EXPECT_EQ(deletes_sent(), 0U);
        EXPECT_TRUE(pending().empty()) << pending().size() << " changes queued";
        if (owner || !shape.root_takes_the_top_folders) {
            ASSERT_TRUE(fs::is_directory(drive / "Contacts")) << "the owner removed Contacts";
            const auto errors = dashboard_errors();
            EXPECT_NE(std::find(errors.begin(), errors.end(), not_sent(shape.counted)),
                      errors.end())
                << fmt::format("{}", fmt::join(errors, "\n"));
            converge();
        } else {
            fs::create_directories(drive); // re-created by the user when it went
            settle();
            converge();
        }
        EXPECT_EQ(local_files(), synced);
        EXPECT_EQ(deletes_sent(), 0U);
        check_invariants();
    }
}

// Below the rule the removals are the user's deletes: they go out once the removals stop, and
// the word on earlier removals that were not sent is gone from the dashboard.
TEST_F(RemovalShapes, AFewRemovedAreDeletedOnTheService) {
    as_user("rm -f \"$drive/Contacts/Ann Lee/\"* 2>/dev/null");
    settle();
    converge();
    ASSERT_EQ(local_files(), synced);
    ASSERT_EQ(dashboard_errors(), std::vector<std::string>{not_sent(24)});

    const std::vector<std::string> removed = {"General/memo 0.pdf", "Contacts/Ann Lee/brief 3.pdf",
                                              "Contacts/Ann Lee/Tax/return 1.pdf"};
    std::vector<std::string> ids;
    for (const auto& rel : removed) {
        ids.push_back(row_at(rel).value().id);
        local_delete(rel);
    }
    converge();
    EXPECT_EQ(deletes_sent(), 3U);
    for (const auto& id : ids) {
        const auto file = server.file(id);
        EXPECT_TRUE(!file || file->deleted) << id;
    }
    EXPECT_EQ(server.files().size(), 39U);
    EXPECT_TRUE(dashboard_errors().empty());
    check_invariants();
}

} // namespace
} // namespace vantel::sync::harness
