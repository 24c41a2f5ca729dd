/*
 * Opens stores in temporary directories, some new and some first written with plain SQLite in an
 * older layout, and checks what open_database() turns them into or which error it gives. Progress
 * is read from two sides: the rows of `_migrations` and the log lines that MigrationLog captures.
 * An old store must be written and closed before open_database() sees it, and a MigrationLog must
 * exist before the open it is meant to observe. Each test has its own directory; the log outputs
 * are shared, so the captured sink is taken out again afterwards.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <sqlite3.h>

#include "database/connection.hpp"
#include "database/migrations.hpp"
#include "integration/database/store_fixture.hpp"
#include "utils/log.hpp"

namespace vantel::database {
namespace {

using testing::exec_sql;
using testing::query_number;
using testing::TempDir;

// Sorting by id gives the order in which the migrations were recorded. A failed query marks the
// test as failed and yields an empty list, since a fatal ASSERT cannot be used in a function that
// returns a value.
std::vector<std::string> migration_names(Database& db) {
    auto names = db.with_connection([](Connection& c) {
        return query_all(c, "SELECT name FROM _migrations ORDER BY id",
                         [](const Statement& s) { return s.text(0); });
    });
    EXPECT_TRUE(names);
    return names.value_or(std::vector<std::string>{});
}

bool has_column(Database& db, const std::string& table, const std::string& column) {
    return query_number(db, "SELECT COUNT(*) FROM pragma_table_info('" + table +
                                "') WHERE name = '" + column + "'") == 1;
}

// Looks at the name alone; which table or columns the index covers is not checked.
bool has_index(Database& db, const std::string& name) {
    return query_number(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" +
                                name + "'") == 1;
}

// Collects the "Running migration" lines while it lives.
class MigrationLog {
public:
    // The ring keeps the last 64 messages of any kind. If an open logged more than that, the
    // earliest migration lines would drop out before lines() reads them.
    MigrationLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        log::outputs()->add_sink(sink_);
    }
    // The outputs hold a shared pointer too, so without this the sink would live on and keep
    // collecting after the test.
    ~MigrationLog() { log::outputs()->remove_sink(sink_); }
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        for (const auto& line : sink_->last_formatted()) {
            if (line.find("Running migration: ") != std::string::npos) {
                // Cuts off whatever the log pattern puts before the marker, then the line ending,
                // so that "[info] Running migration: 001_initial\n" becomes "Running migration:
                // 001_initial" and compares equal on every platform.
                auto text = line.substr(line.find("Running migration: "));
                found.push_back(text.substr(0, text.find_last_not_of("\r\n") + 1));
            }
        }
        return found;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Writes a database as an older release left it: change_queue without `origin`, and only the
// first two migrations recorded. `with_change_queue` false leaves that table out entirely.
void write_old_database(const std::filesystem::path& path, bool with_change_queue) {
    // Plain SQLite calls are used because open_database() would run the migrations on the file at
    // once.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // The two recorded names must match the real migrations exactly, or these would count as not
    // yet run. The interval is 10, unlike the seed 30, so a test can tell a kept value from a
    // seeded one.
    std::string sql =
        "CREATE TABLE _migrations (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
        "UNIQUE, applied_at TEXT DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO _migrations (name) VALUES ('001_initial'), ('002_pinned_files');"
        "CREATE TABLE sync_state (id TEXT PRIMARY KEY, type TEXT NOT NULL, account_id TEXT NOT "
        "NULL, contact_id TEXT, company_id TEXT, parent_id TEXT, name TEXT NOT NULL, local_path "
        "TEXT, remote_updated_at TEXT, local_updated_at TEXT, size INTEGER, mime_type TEXT, "
        "visibility TEXT, is_downloaded INTEGER DEFAULT 0, sync_status TEXT DEFAULT 'synced', "
        "last_synced_at TEXT, metadata_json TEXT);"
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO settings VALUES ('sync_interval_seconds', '10');"
        "CREATE TABLE file_locks (file_id TEXT PRIMARY KEY, locked_by TEXT, locked_by_name TEXT, "
        "locked_at TEXT, expires_at TEXT, is_mine INTEGER DEFAULT 0);"
        "CREATE TABLE pinned_files (file_id TEXT PRIMARY KEY, pinned_at TEXT DEFAULT "
        "CURRENT_TIMESTAMP);";
    // The row names no status and so gets the default 'pending', which is what lets
    // list_pending_changes() find it later.
    if (with_change_queue) {
        sql += "CREATE TABLE change_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT "
               "NOT NULL, entity_type TEXT NOT NULL, entity_id TEXT, local_path TEXT, payload_json "
               "TEXT, status TEXT DEFAULT 'pending', error TEXT, retry_count INTEGER DEFAULT 0, "
               "created_at TEXT DEFAULT CURRENT_TIMESTAMP, processed_at TEXT);"
               "INSERT INTO change_queue (operation, entity_type, local_path) "
               "VALUES ('upload', 'file', '/home/kim/Vantel Drive/General/a.pdf');";
    }
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_close(raw);
}

TEST(Migrations, FreshDatabaseGetsEveryMigrationAndTheSixSeeds) {
    TempDir dir;
    // Attached before the open, since messages logged earlier would not reach it.
    MigrationLog log_lines;
    auto db = open_database(dir.path() / "vantel.db");
    ASSERT_TRUE(db) << db.error().to_string();

    EXPECT_EQ(
        migration_names(**db),
        (std::vector<std::string>{"001_initial", "002_pinned_files", "003_change_queue_origin",
                                  "004_local_path_lower_index", "005_change_queue_path_index",
                                  "006_change_queue_entity_index"}));
    // Comparing the log as well as the table catches a migration that is recorded without being
    // announced, or announced twice.
    EXPECT_EQ(log_lines.lines(),
              (std::vector<std::string>{"Running migration: 001_initial",
                                        "Running migration: 002_pinned_files",
                                        "Running migration: 003_change_queue_origin",
                                        "Running migration: 004_local_path_lower_index",
                                        "Running migration: 005_change_queue_path_index",
                                        "Running migration: 006_change_queue_entity_index"}));
    for (const char* table :
         {"sync_state", "change_queue", "settings", "file_locks", "pinned_files"}) {
        EXPECT_EQ(query_number(**db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE "
                                                 "type = 'table' AND name = '") +
                                         table + "'"),
                  1)
            << table;
    }
    EXPECT_TRUE(has_column(**db, "change_queue", "origin"));
    EXPECT_TRUE(has_index(**db, "idx_sync_state_local_path_lower"));
    // SQLite keeps this setting per connection, not in the file, so the query has to go through
    // the opened store.
    EXPECT_EQ(query_number(**db, "PRAGMA foreign_keys"), 1);

    // The count rules out extra settings, which the loop over the expected pairs below would not
    // notice.
    EXPECT_EQ(query_number(**db, "SELECT COUNT(*) FROM settings"), 6);
    const std::pair<const char*, std::string> seeds[] = {
        {"drive_folder_path", default_drive_folder()},
        {"sync_interval_seconds", "30"},
        {"max_cache_size_mb", "5000"},
        {"auto_start", "true"},
        {"conflict_resolution", "ask"},
        {"download_on_open", "true"},
    };
    for (const auto& [key, value] : seeds) {
        EXPECT_EQ((*db)->get_setting(key).value(), value) << key;
    }
}

TEST(Migrations, SecondOpenRunsNothingAndKeepsUserValues) {
    TempDir dir;
    {
        // The inner block destroys the first store before the second open, so the values checked
        // later come from the file.
        auto first = open_database(dir.path() / "vantel.db");
        ASSERT_TRUE(first);
        ASSERT_TRUE((*first)->set_setting("sync_interval_seconds", "10"));
        ASSERT_TRUE((*first)->delete_setting("auto_start"));
    }
    // Created only now; around the first open it would hold that run's six lines and the check for
    // none would fail.
    MigrationLog log_lines;
    auto second = open_database(dir.path() / "vantel.db");
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(log_lines.lines().empty());
    EXPECT_EQ(migration_names(**second).size(), 6U);
    EXPECT_EQ((*second)->get_setting("sync_interval_seconds").value(), "10");
    // A deleted seed comes back at the next start.
    EXPECT_EQ((*second)->get_setting("auto_start").value(), "true");
}

// Two migrations are already recorded, so the four remaining ones must bring the total to six
// without touching the stored row or setting.
TEST(Migrations, OldChangeQueueGainsOriginAndExistingRowsReadLocal) {
    TempDir dir;
    write_old_database(dir.path() / "vantel.db", true);
    // A failing ASSERT inside write_old_database() leaves only that function, so the caller has to
    // ask before going on with a half-written file.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    auto db = open_database(dir.path() / "vantel.db");
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_EQ(migration_names(**db).size(), 6U);
    EXPECT_TRUE(has_column(**db, "change_queue", "origin"));
    EXPECT_TRUE(has_index(**db, "idx_sync_state_local_path_lower"));
    EXPECT_TRUE(has_index(**db, "idx_change_queue_path_status"));
    EXPECT_EQ(query_number(**db, "SELECT COUNT(*) FROM change_queue WHERE origin = 'local'"), 1);

    auto pending = (*db)->list_pending_changes();
    ASSERT_TRUE(pending) << pending.error().to_string();
    ASSERT_EQ(pending->size(), 1U);
    // The SQL count above checks the column itself; this checks that the store's own reading turns
    // it into the enum value.
    EXPECT_EQ((*pending)[0].origin, ChangeOrigin::Local);
    EXPECT_EQ((*db)->get_setting("sync_interval_seconds").value(), "10");
}

// A file made with plain SQLite starts with a rollback journal. The journal mode is saved in the
// file, while `synchronous` belongs to the connection and is therefore asked through the opened
// store.
TEST(Migrations, ExistingStoreSwitchesToTheWriteAheadLog) {
    TempDir dir;
    write_old_database(dir.path() / "vantel.db", true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    auto db = open_database(dir.path() / "vantel.db");
    ASSERT_TRUE(db) << db.error().to_string();
    auto mode = (*db)->with_connection([](Connection& c) {
        return query_first(c, "PRAGMA journal_mode", [](const Statement& s) { return s.text(0); });
    });
    // Two layers to unwrap: the query can fail, or succeed without a row. Both are ruled out
    // before the double dereference.
    ASSERT_TRUE(mode && *mode);
    EXPECT_EQ(**mode, "wal");
    EXPECT_EQ(query_number(**db, "PRAGMA synchronous"), 1); // NORMAL
    ASSERT_TRUE((*db)->set_setting("sync_interval_seconds", "20"));
    // Lets go of the first store, so that the reopened one has to find the change on disk.
    db->reset();

    // The committed change is there for the next start.
    auto reopened = open_database(dir.path() / "vantel.db");
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ((*reopened)->get_setting("sync_interval_seconds").value(), "20");
    // The row queued in the old layout has survived both the migrations and the change of journal
    // mode.
    EXPECT_EQ(query_number(**reopened, "SELECT COUNT(*) FROM change_queue"), 1);
}

// With 001 and 002 recorded, nothing creates the absent change_queue again, so 003 is the first
// step to need it. Its "no such table" error must come out of the open, unlike the case of a
// column that already exists.
TEST(Migrations, OriginMigrationFailsOnAnythingButAnExistingColumn) {
    TempDir dir;
    write_old_database(dir.path() / "vantel.db", false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    auto db = open_database(dir.path() / "vantel.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().to_string(), "SQLite error: no such table: change_queue");

    // The failed migration is not recorded; it runs again at the next start.
    sqlite3* raw = nullptr;
    // Read with plain SQLite, because open_database() would try the migration again and fail
    // before giving a store to query.
    ASSERT_EQ(sqlite3_open((dir.path() / "vantel.db").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM _migrations", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The two rows are those write_old_database() put in: neither 003 nor a later migration was
    // recorded.
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
    // The statement goes first, since sqlite3_close() refuses to close a connection that still has
    // one.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

// SQLite creates a missing file but not a missing folder, so the open fails before any migration
// can run.
TEST(Migrations, UnopenableFileGivesTheEngineText) {
    TempDir dir;
    auto db = open_database(dir.path() / "missing-folder" / "vantel.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), DbError::Kind::Sqlite);
    EXPECT_EQ(db.error().to_string(), "SQLite error: unable to open database file");
}

} // namespace
} // namespace vantel::database
