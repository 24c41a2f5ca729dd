#include "integration/sync/push_fixture.hpp"

#include "sync/push/parent_resolver.hpp"

namespace vantel::sync::testing {
namespace {

using Kind = ParentResolveError::Kind;
using database::testing::exec_sql;

class ParentResolverTest : public PushTest {
protected:
    std::expected<std::optional<std::string>, ParentResolveError>
    resolve(ParentResolver& resolver, std::vector<std::string> chain) {
        return resolver.resolve_parent_folder("Contacts/Ann Lee", {ann, std::nullopt}, chain);
    }

    // The type is a parameter so that a test can also put a file's row at a path where a folder is
    // looked for.
    void folder_row(const std::string& id, const std::string& path, const std::string& type) {
        database::SyncStateRecord row;
        row.id = id;
        row.type = type;
        row.name = fs::path(path).filename().string();
        row.local_path = path;
        ASSERT_TRUE(db->upsert_sync_state(row));
    }

    // Nothing here clears the recorded requests, so the count runs on through a whole test: in the
    // first one it goes 0, 0, 1, 2.
    std::size_t creates() const { return api_requests("POST", "/desktop/folders$"); }
};

TEST_F(ParentResolverTest, FindsKnownFoldersAndCreatesTheRest) {
    ParentResolver resolver(*db, *api, [this] { return drive.string(); });
    const auto empty = resolve(resolver, {});
    ASSERT_TRUE(empty);
    // An empty chain is a success without a folder id, not an error: the item lies directly in the
    // owner's folder.
    EXPECT_EQ(*empty, std::nullopt);
    EXPECT_EQ(creates(), 0u);

    // Known in other letter case while that folder is gone from disk: found, not created.
    const auto known = server.add_folder({"Tax", {std::nullopt, ann, std::nullopt}});
    folder_row(known, "contacts/ann lee/TAX", "folder");
    const auto tax = resolve(resolver, {"Tax"});
    ASSERT_TRUE(tax);
    EXPECT_EQ(*tax, known);
    EXPECT_EQ(creates(), 0u);

    // Another-case twin whose folder is on disk: a folder of its own.
    folder_row("twin", "Contacts/Ann Lee/Other", "folder");
    fs::create_directories(drive / "Contacts/Ann Lee/Other");
    // A second resolver starts with an empty cache, so the answer for "other" comes from the store
    // and the disk alone.
    ParentResolver fresh(*db, *api, [this] { return drive.string(); });
    const auto own = resolve(fresh, {"other"});
    ASSERT_TRUE(own && *own);
    EXPECT_NE(**own, "twin");
    EXPECT_EQ(creates(), 1u);

    // A file row at a folder's path does not stand for the folder.
    folder_row("a-file", "Contacts/Ann Lee/Tax/Notes", "file");
    // Only "Notes" is created here, since "Tax" is already known; the count rises from 1 to 2 and
    // the new folder's parent is the known one.
    const auto notes = resolve(resolver, {"Tax", "Notes"});
    ASSERT_TRUE(notes && *notes);
    EXPECT_NE(**notes, "a-file");
    EXPECT_EQ(creates(), 2u);
    EXPECT_EQ(server.folder(**notes)->parent_id, known);
    const auto row = state(**notes);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->local_path, "Contacts/Ann Lee/Tax/Notes");
    EXPECT_EQ(row->contact_id, ann);
    EXPECT_TRUE(row->is_downloaded);
    EXPECT_EQ(row->sync_status, "synced");
    // The two are "Tax" and "Notes". The empty chain adds nothing, and "other" was resolved by the
    // other resolver.
    EXPECT_EQ(resolver.cached_folders(), 2u);
}

TEST_F(ParentResolverTest, CreateFailuresCarryWhetherToRetry) {
    struct Case {
        int status;
        std::string body;
        bool transient;
        std::string message;
    };
    // An empty message means the text is not checked. The two cases with status 200 succeed as
    // requests but carry no usable id, once because it is missing and once because it is a number;
    // repeating them would not help, so they are not transient.
    const Case cases[] = {
        {429, "", true, ""},
        {503, "", true, ""},
        {404, "", false, "Not found"},
        {400, "", false, ""},
        {200, R"({"status":"success"})", false, "folder create response had no _id"},
        {200, R"({"status":"success","data":{"_id":7}})", false,
         "folder create response had no _id"},
    };
    for (const auto& c : cases) {
        server.clear_faults();
        server.add_fault(fault("POST", "/desktop/folders$", c.status, 0, c.body));
        ParentResolver resolver(*db, *api, [this] { return drive.string(); });
        // "New" fails first, so the error names its path and not that of "Deeper".
        const auto failed = resolve(resolver, {"New", "Deeper"});
        ASSERT_FALSE(failed) << c.status;
        EXPECT_EQ(failed.error().kind, Kind::AncestorCreateFailed);
        EXPECT_EQ(failed.error().path, "Contacts/Ann Lee/New");
        EXPECT_EQ(failed.error().transient, c.transient) << c.status;
        if (!c.message.empty()) {
            EXPECT_EQ(failed.error().message, c.message);
        }
    }
    // The first failed step ends the walk: one request per case.
    EXPECT_EQ(creates(), std::size(cases));
}

// A store that cannot be read is not "no such folder": nothing is created on the service (the
// folder may well be known), the push is told to try again, and the next walk finds the folder.
TEST_F(ParentResolverTest, StoreErrorIsRetriedNeverCreated) {
    const auto known = server.add_folder({"Tax", {std::nullopt, ann, std::nullopt}});
    folder_row(known, "Contacts/Ann Lee/Tax", "folder");
    // Renaming the table makes each look-up fail while the rows survive, so renaming it back
    // restores the store as it was.
    exec_sql(*db, "ALTER TABLE sync_state RENAME TO sync_state_away");
    ParentResolver resolver(*db, *api, [this] { return drive.string(); });
    const auto failed = resolve(resolver, {"Tax"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::LookUpFailed);
    EXPECT_EQ(failed.error().path, "Contacts/Ann Lee/Tax");
    const auto error = failed.error().to_sync_error();
    EXPECT_EQ(error.kind, SyncError::Kind::Database);
    EXPECT_TRUE(error.detail.starts_with("failed to look up folder 'Contacts/Ann Lee/Tax': "))
        << error.detail;
    EXPECT_EQ(creates(), 0u);
    // A failed look-up must not be cached, or the same resolver could not find the folder below
    // once the table is back.
    EXPECT_EQ(resolver.cached_folders(), 0u);

    exec_sql(*db, "ALTER TABLE sync_state_away RENAME TO sync_state");
    const auto found = resolve(resolver, {"Tax"});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, known);
    EXPECT_EQ(creates(), 0u);
}

} // namespace
} // namespace vantel::sync::testing
