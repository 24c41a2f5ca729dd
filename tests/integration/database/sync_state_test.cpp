/*
 * Checks the table of synced files and folders through the store's public methods, on a fresh
 * SQLite file per test. Small helpers write rows and reduce results to paths, while raw SQL sets
 * up states and counts that those methods do not offer. Two themes recur: paths are compared by
 * exact spelling although SQL pattern matching is looser, and failures come back as results, with
 * a batch leaving no partial write. Where a method reports whether a row was touched, an unknown
 * id is a success holding false.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/database/store_fixture.hpp"

namespace vantel::database {
namespace {

using testing::exec_sql;
using testing::file_row;
using testing::query_number;
using SyncStateStore = testing::StoreTest;

// Reduces a list result to its paths. A failed read is reported here and then continues as an
// empty list, so the caller's own comparison still runs.
std::vector<std::string> paths_of(const DbResult<std::vector<SyncStateRecord>>& rows) {
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> paths;
    for (const auto& row : rows.value_or(std::vector<SyncStateRecord>{})) {
        paths.push_back(row.local_path.value_or("<null>"));
    }
    // Sorted so that the expectations do not depend on the order in which the store returns rows.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Tells three outcomes apart in one string: the path, "<null>" for a row without one, and
// "<missing>" for no row or a failed read.
std::string path_of(Database& db, const std::string& id) {
    auto row = db.get_sync_state(id);
    EXPECT_TRUE(row && *row) << id;
    return row && *row ? (*row)->local_path.value_or("<null>") : "<missing>";
}

void put(Database& db, std::initializer_list<std::pair<const char*, const char*>> rows) {
    for (const auto& [id, path] : rows) {
        ASSERT_TRUE(db.upsert_sync_state(file_row(id, path)));
    }
}

TEST(EscapeLike, EscapesOnlyWildcardsAndBackslash) {
    EXPECT_EQ(escape_like("Contacts/A_B/"), "Contacts/A\\_B/");
    // The five characters 50%\x become the seven characters 50\%\\x. The backslash is the escape
    // character itself, so it must be doubled or it would swallow the character after it.
    EXPECT_EQ(escape_like("50%\\x"), "50\\%\\\\x");
    // Brackets, star and question mark are wildcards for GLOB, not for LIKE, so they pass
    // unchanged, as do the bytes of "é".
    EXPECT_EQ(escape_like("José [1]*?"), "José [1]*?");
    EXPECT_EQ(escape_like(""), "");
}

TEST_F(SyncStateStore, RowRoundTripsEveryColumn) {
    SyncStateRecord full;
    full.id = "f1";
    full.type = "file";
    full.account_id = "acc";
    full.contact_id = "c1";
    full.company_id = "co1";
    full.parent_id = "p1";
    full.name = "Report.pdf";
    full.local_path = "Contacts/Anna Berg/Report.pdf";
    full.remote_updated_at = "2026-12-16T08:09:45.771Z";
    full.local_updated_at = "2026-12-16T08:10:00.000Z";
    // Above the 32-bit range (4294967295), so a column read or bound as a 32-bit integer would not
    // come back equal.
    full.size = 5'000'000'000;
    full.mime_type = "application/pdf";
    full.visibility = "client_visible";
    full.is_downloaded = true;
    full.sync_status = "modified";
    full.last_synced_at = "2026-12-16T08:11:00.000Z";
    full.metadata_json = R"({"k":1})";
    ASSERT_TRUE(db().upsert_sync_state(full));
    EXPECT_EQ(db().get_sync_state("f1").value(), full);

    // Replacing writes the whole row; absent optionals become NULL.
    SyncStateRecord bare = file_row("f1", "x");
    bare.local_path.reset();
    ASSERT_TRUE(db().upsert_sync_state(bare));
    EXPECT_EQ(db().get_sync_state("f1").value(), bare);
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM sync_state WHERE local_path IS NULL"), 1);
    EXPECT_EQ(db().get_sync_state("nope").value(), std::nullopt);
}

TEST_F(SyncStateStore, PathLookUpMatchesTheExactSpellingOnly) {
    put(db(), {{"lower", "contacts/anna berg/report.pdf"}});
    // No exact row: nothing; the row of another spelling is offered apart, for a caller that
    // has seen its file gone.
    EXPECT_EQ(db().get_sync_state_by_path("Contacts/Anna Berg/Report.PDF").value(), std::nullopt);
    // The outer value says that the read worked, the inner one that a row was found; both must
    // hold before the row is used.
    auto twin = db().find_sync_state_other_case("Contacts/Anna Berg/Report.PDF");
    ASSERT_TRUE(twin && *twin);
    EXPECT_EQ((*twin)->id, "lower");
    // A row spelt exactly as asked is not an "other case" of itself, so the only row here is not
    // offered.
    EXPECT_EQ(db().find_sync_state_other_case("contacts/anna berg/report.pdf").value(),
              std::nullopt);

    // Two files differing only in case are two files.
    put(db(), {{"upper", "Contacts/Anna Berg/Report.pdf"}});
    // With both spellings stored, each exact look-up must pick its own row; a comparison that
    // ignores case could return either.
    EXPECT_EQ(db().get_sync_state_by_path("Contacts/Anna Berg/Report.pdf").value()->id, "upper");
    EXPECT_EQ(db().get_sync_state_by_path("contacts/anna berg/report.pdf").value()->id, "lower");
    EXPECT_EQ(db().get_sync_state_by_path("Contacts/Anna Berg/other.pdf").value(), std::nullopt);
}

// One read for a local event: the rows of the path in every case, and whether its upload waits.
TEST_F(SyncStateStore, LocalPathLookUpReadsEveryCaseAndTheWaitingUpload) {
    put(db(),
        {{"lower", "docs/report.pdf"}, {"upper", "Docs/Report.pdf"}, {"x", "docs/other.pdf"}});
    // The two arguments answer separate questions: the relative path is matched against the synced
    // rows in any case, the absolute one against the queued changes. "DOCS" is stored in neither
    // spelling, yet both rows are found.
    auto found = db().look_up_local_path("DOCS/report.pdf", "/d/DOCS/report.pdf");
    ASSERT_TRUE(found) << found.error().to_string();
    std::vector<std::string> ids;
    for (const auto& row : found->rows) {
        ids.push_back(row.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"lower", "upper"}));
    EXPECT_FALSE(found->upload_waiting);
    EXPECT_EQ(db().look_up_local_path("docs/none.pdf", "").value().rows.size(), 0U);

    // The upload counts while pending or processing, for the path spelt exactly.
    exec_sql(db(), "INSERT INTO change_queue (operation, entity_type, local_path, status) "
                   "VALUES ('upload', 'file', '/d/new.pdf', 'pending')");
    // The queue holds a single row, so the UPDATE without a WHERE moves just that upload through
    // the four states.
    for (const auto& [status, waiting] : std::vector<std::pair<std::string, bool>>{
             {"pending", true}, {"processing", true}, {"failed", false}, {"completed", false}}) {
        exec_sql(db(), "UPDATE change_queue SET status = '" + status + "'");
        auto lookup = db().look_up_local_path("new.pdf", "/d/new.pdf");
        ASSERT_TRUE(lookup);
        EXPECT_EQ(lookup->upload_waiting, waiting) << status;
        EXPECT_TRUE(lookup->rows.empty());
        // Unlike the rows, the queued path is compared with its case: "/d/NEW.pdf" does not find
        // the upload of "/d/new.pdf".
        EXPECT_FALSE(db().look_up_local_path("new.pdf", "/d/NEW.pdf").value().upload_waiting);
    }
}

// The rows come in pairs that an unescaped LIKE would mix up: "_" would also match the "x" of
// "AxB", and "50%/" would also match "500/".
TEST_F(SyncStateStore, ListUnderPathTakesWildcardsLiterally) {
    put(db(), {{"1", "Contacts/A_B/a.pdf"},
               {"2", "Contacts/AxB/b.pdf"},
               {"3", "Contacts/50%/c.pdf"},
               {"4", "Contacts/500/d.pdf"},
               {"5", "Contacts/Docs/e.pdf"},
               {"6", "Contacts/docs/f.pdf"},
               {"7", "contacts/mixed/g.pdf"}});
    EXPECT_EQ(paths_of(db().list_sync_states_under_path("Contacts/A_B/")),
              std::vector<std::string>{"Contacts/A_B/a.pdf"});
    EXPECT_EQ(paths_of(db().list_sync_states_under_path("Contacts/50%/")),
              std::vector<std::string>{"Contacts/50%/c.pdf"});
    // The other-case twin folder is a different folder, with or without rows of its own.
    EXPECT_EQ(paths_of(db().list_sync_states_under_path("Contacts/Docs/")),
              std::vector<std::string>{"Contacts/Docs/e.pdf"});
    // Only "contacts/mixed/" exists. SQLite's LIKE ignores the case of ASCII letters by default,
    // so a pattern match alone would wrongly return its file.
    EXPECT_TRUE(paths_of(db().list_sync_states_under_path("Contacts/MIXED/")).empty());
    EXPECT_TRUE(paths_of(db().list_sync_states_under_path("Nowhere/")).empty());
}

TEST_F(SyncStateStore, PrefixMoveCountsCharactersAndSparesSiblings) {
    put(db(), {{"jose", "Contacts/José/a.pdf"},
               {"jose-deep", "Contacts/José/sub/ü.pdf"},
               {"ab", "Contacts/A_B/x.pdf"},
               {"axb", "Contacts/AxB/y.pdf"},
               {"docs", "Contacts/Docs/z.pdf"},
               {"docs2", "Contacts/Docs2/z.pdf"},
               {"docs-twin", "Contacts/docs/z.pdf"}});

    // "Contacts/José/" is 14 characters but 15 bytes in UTF-8, and SQLite's substr counts
    // characters in text. Cutting by the byte length would drop one letter too many and turn
    // "a.pdf" into ".pdf". The result is the number of rows moved, including those in subfolders.
    EXPECT_EQ(db().move_local_path_prefix("Contacts/José/", "Contacts/José Ruiz/").value(), 2);
    EXPECT_EQ(path_of(db(), "jose"), "Contacts/José Ruiz/a.pdf");
    EXPECT_EQ(path_of(db(), "jose-deep"), "Contacts/José Ruiz/sub/ü.pdf");

    // The count of 1 shows that "_" was taken literally; as a wildcard it would have moved the
    // "AxB" row too.
    EXPECT_EQ(db().move_local_path_prefix("Contacts/A_B/", "Contacts/C/").value(), 1);
    EXPECT_EQ(path_of(db(), "ab"), "Contacts/C/x.pdf");
    EXPECT_EQ(path_of(db(), "axb"), "Contacts/AxB/y.pdf");

    // A prefix without its trailing "/" still names the folder, never "Docs2".
    EXPECT_EQ(db().move_local_path_prefix("Contacts/Docs", "Contacts/Papers").value(), 1);
    EXPECT_EQ(path_of(db(), "docs"), "Contacts/Papers/z.pdf");
    EXPECT_EQ(path_of(db(), "docs2"), "Contacts/Docs2/z.pdf");
    EXPECT_EQ(path_of(db(), "docs-twin"), "Contacts/docs/z.pdf");
}

TEST_F(SyncStateStore, PrefixMoveNeverTakesAnotherCaseTwin) {
    put(db(), {{"b", "contacts/josé/b.pdf"}, {"c", "Contacts/José2/c.pdf"}});
    // Row "b" differs only in ASCII case and row "c" only shares the text before the slash, so
    // neither lies in the folder. Finding nothing to move is a success with 0.
    EXPECT_EQ(db().move_local_path_prefix("Contacts/José/", "Contacts/José Ruiz/").value(), 0);
    EXPECT_EQ(path_of(db(), "b"), "contacts/josé/b.pdf");
    EXPECT_EQ(path_of(db(), "c"), "Contacts/José2/c.pdf");
}

TEST_F(SyncStateStore, OwnerLookUpStaysInsideTheFolder) {
    auto anna = file_row("anna", "Contacts/Anna");
    anna.type = "category";
    auto annabel = file_row("annabel", "Contacts/Annabel/x.pdf");
    annabel.contact_id = "c-annabel";
    ASSERT_TRUE(db().upsert_sync_state(anna));
    ASSERT_TRUE(db().upsert_sync_state(annabel));
    // "Contacts/Anna" is also the start of "Contacts/Annabel/x.pdf". Without a check for the
    // folder boundary, Annabel's contact would be given as Anna's.
    EXPECT_EQ(db().find_contact_company_under_path("Contacts/Anna").value(), std::nullopt);
    EXPECT_EQ(db().resolve_path_contact_company("Contacts/Anna"), std::nullopt);

    auto inside = file_row("inside", "Contacts/Anna/x.pdf");
    inside.company_id = "co-anna";
    ASSERT_TRUE(db().upsert_sync_state(inside));
    // A row may carry just one of the two ids; the other stays empty in the answer.
    EXPECT_EQ(db().find_contact_company_under_path("Contacts/Anna").value(),
              (ContactCompany{std::nullopt, "co-anna"}));

    // The folder's own row answers first when it carries an id.
    anna.contact_id = "c-anna";
    ASSERT_TRUE(db().upsert_sync_state(anna));
    // The folder's own row is taken whole: the company id of the file inside is not merged into
    // it.
    EXPECT_EQ(db().resolve_path_contact_company("Contacts/Anna"),
              (ContactCompany{"c-anna", std::nullopt}));
}

TEST_F(SyncStateStore, ListsAndCounts) {
    auto folder = file_row("d1", "General/Docs");
    folder.type = "folder";
    auto category = file_row("cat", "Contacts/Anna");
    category.type = "category";
    auto b = file_row("b", "General/b.pdf");
    b.sync_status = "modified";
    // "a" is stored last but expected first below, so the insertion order cannot pass for the
    // order by name.
    for (const auto& row : {folder, category, b, file_row("a", "General/a.pdf")}) {
        ASSERT_TRUE(db().upsert_sync_state(row));
    }
    auto files = db().list_file_states();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2U);
    EXPECT_EQ((*files)[0].name, "a.pdf"); // ordered by name
    EXPECT_EQ(db().list_sync_states_by_status("modified").value().size(), 1U);
    EXPECT_EQ(db().list_folder_states().value().at(0).id, "d1");
    EXPECT_EQ(db().list_category_states().value().at(0).id, "cat");
    // Four rows are stored and three count, so tracked items are not simply all rows of the table.
    EXPECT_EQ(db().count_tracked_items().value(), 3);

    EXPECT_TRUE(db().update_sync_status("a", "conflict").value());
    // No row has this id. The update is still a success, and false tells the caller that nothing
    // changed.
    EXPECT_FALSE(db().update_sync_status("missing", "conflict").value());
    EXPECT_TRUE(db().update_local_path("a", "General/renamed.pdf").value());
    ASSERT_TRUE(db().set_visibility("a", "internal"));
    auto a = db().get_sync_state("a").value().value();
    EXPECT_EQ(a.sync_status, "conflict");
    EXPECT_EQ(a.local_path, "General/renamed.pdf");
    EXPECT_EQ(a.visibility, "internal");
    EXPECT_TRUE(db().delete_sync_state("a").value());
    // Deleting twice is harmless: the second call succeeds with false because the row is already
    // gone.
    EXPECT_FALSE(db().delete_sync_state("a").value());
}

TEST_F(SyncStateStore, UnexpectedColumnTypesGiveEngineErrorsNotCrashes) {
    put(db(), {{"ok", "General/ok.pdf"}});
    // An integer other than 0 or 1 is tolerated: 2 reads as false, not as an error.
    exec_sql(db(), "UPDATE sync_state SET is_downloaded = 2 WHERE id = 'ok'");
    EXPECT_FALSE(db().get_sync_state("ok").value()->is_downloaded);

    // The name is a blob where text is expected. SQLite stores it as given, so the type has to be
    // checked on reading, and one such row fails the whole list although "ok" is readable.
    exec_sql(db(), "INSERT INTO sync_state (id, type, account_id, name, local_path, "
                   "is_downloaded) VALUES ('bad', 'file', 'acc', x'00ff', 'General/bad.pdf', 0)");
    auto files = db().list_file_states();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind(), DbError::Kind::Sqlite);
    EXPECT_TRUE(files.error().to_string().starts_with("SQLite error: "));
    EXPECT_FALSE(db().get_sync_state_by_path("General/bad.pdf"));

    // The name is repaired in the same UPDATE, so the flag alone is at fault. 4294967296 is 2^32:
    // its low 32 bits are all zero, so a narrowing read would quietly give false.
    for (const char* bad_flag : {"'yes'", "1.5", "NULL", "4294967296"}) {
        exec_sql(db(), std::string("UPDATE sync_state SET name = 'n', is_downloaded = ") +
                           bad_flag + " WHERE id = 'bad'");
        EXPECT_FALSE(db().get_sync_state("bad")) << bad_flag;
    }
}

TEST_F(SyncStateStore, BatchWritesAllOrNothing) {
    // An empty batch is a success that writes nothing.
    ASSERT_TRUE(db().upsert_sync_states_batch({}));
    auto existing = file_row("1", "General/old.pdf");
    ASSERT_TRUE(db().upsert_sync_state(existing));
    // The trigger makes the engine refuse the third row after two have gone in. RAISE(ABORT)
    // undoes only its own statement, so taking back the earlier rows is up to the transaction
    // around the batch.
    exec_sql(db(), "CREATE TRIGGER refuse_bad BEFORE INSERT ON sync_state WHEN NEW.id = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    const std::vector<SyncStateRecord> batch = {file_row("1", "General/new.pdf"),
                                                file_row("2", "General/two.pdf"),
                                                file_row("bad", "General/bad.pdf")};
    auto failed = db().upsert_sync_states_batch(batch);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "SQLite error: refused by test");
    // One row with its old path means that the insert of "2" and the replacement of "1" were both
    // undone.
    EXPECT_EQ(query_number(db(), "SELECT COUNT(*) FROM sync_state"), 1);
    EXPECT_EQ(path_of(db(), "1"), "General/old.pdf");

    // The cached statement and the connection stay usable.
    ASSERT_TRUE(db().upsert_sync_states_batch(std::span(batch).first(2)));
    // The trigger is still there, but the first two rows do not fire it, so the same data now goes
    // in.
    EXPECT_EQ(path_of(db(), "1"), "General/new.pdf");
    EXPECT_EQ(path_of(db(), "2"), "General/two.pdf");
}

} // namespace
} // namespace vantel::database
