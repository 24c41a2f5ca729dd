/*
 * Brings the store's schema up to date by running named lists of SQL statements in a fixed order.
 * Each finished list leaves its name in `_migrations`, and a later start passes over the names
 * found there. The statements of one migration do not share a transaction, so a run that stops
 * midway leaves its earlier statements in place and repeats them next time. That is why every
 * statement must be repeatable, through IF NOT EXISTS or the one tolerated failure.
 */
#include "database/migrations.hpp"

#include <array>

#include "database/connection.hpp"
#include "utils/log.hpp"

namespace vantel::database {

namespace {

// The name is the key that decides whether a migration runs: renaming one that is already recorded
// would make it run again.
constexpr std::string_view kCreateMigrationsTable = "CREATE TABLE IF NOT EXISTS _migrations ("
                                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                    "name TEXT NOT NULL UNIQUE, "
                                                    "applied_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// SQLite has no IF NOT EXISTS for an added column, so a repeat fails and is_tolerated_failure
// recognises this very text. Rows already in the queue read as 'local'.
constexpr std::string_view kOriginColumnAlter =
    "ALTER TABLE change_queue ADD COLUMN origin TEXT DEFAULT 'local'";

// A comma ends a statement; neighbouring literals without one join into a single statement.
// AUTOINCREMENT keeps the id of a deleted change from being given out again, so an id still held
// by a caller cannot come to mean another change. The index on lower(local_path) serves only
// queries that use that same expression, and SQLite's built-in lower() folds ASCII letters only.
constexpr std::array<std::string_view, 10> kInitial = {
    "CREATE TABLE IF NOT EXISTS sync_state ("
    "id TEXT PRIMARY KEY, "
    "type TEXT NOT NULL, "
    "account_id TEXT NOT NULL, "
    "contact_id TEXT, "
    "company_id TEXT, "
    "parent_id TEXT, "
    "name TEXT NOT NULL, "
    "local_path TEXT, "
    "remote_updated_at TEXT, "
    "local_updated_at TEXT, "
    "size INTEGER, "
    "mime_type TEXT, "
    "visibility TEXT, "
    "is_downloaded INTEGER DEFAULT 0, "
    "sync_status TEXT DEFAULT 'synced', "
    "last_synced_at TEXT, "
    "metadata_json TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_sync_state_account ON sync_state(account_id)",
    "CREATE INDEX IF NOT EXISTS idx_sync_state_parent ON sync_state(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_sync_state_status ON sync_state(sync_status)",
    "CREATE INDEX IF NOT EXISTS idx_sync_state_local_path ON sync_state(local_path)",
    "CREATE INDEX IF NOT EXISTS idx_sync_state_local_path_lower ON sync_state(lower(local_path))",
    "CREATE TABLE IF NOT EXISTS change_queue ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "operation TEXT NOT NULL, "
    "entity_type TEXT NOT NULL, "
    "entity_id TEXT, "
    "local_path TEXT, "
    "payload_json TEXT, "
    "status TEXT DEFAULT 'pending', "
    "error TEXT, "
    "retry_count INTEGER DEFAULT 0, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "processed_at TEXT, "
    "origin TEXT DEFAULT 'local')",
    "CREATE INDEX IF NOT EXISTS idx_change_queue_status ON change_queue(status)",
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT)",
    "CREATE TABLE IF NOT EXISTS file_locks ("
    "file_id TEXT PRIMARY KEY, "
    "locked_by TEXT, "
    "locked_by_name TEXT, "
    "locked_at TEXT, "
    "expires_at TEXT, "
    "is_mine INTEGER DEFAULT 0)",
};

constexpr std::array<std::string_view, 1> kPinnedFiles = {
    "CREATE TABLE IF NOT EXISTS pinned_files ("
    "file_id TEXT PRIMARY KEY, "
    "pinned_at TEXT DEFAULT CURRENT_TIMESTAMP)",
};

constexpr std::array<std::string_view, 1> kChangeQueueOrigin = {kOriginColumnAlter};

// Where 001 has already made this index, the statement finds the name taken and does nothing.
constexpr std::array<std::string_view, 1> kLocalPathLowerIndex = {
    "CREATE INDEX IF NOT EXISTS idx_sync_state_local_path_lower "
    "ON sync_state(lower(local_path))",
};

// The per-event look-ups of the local-change task: the waiting uploads of a path.
constexpr std::array<std::string_view, 1> kChangeQueuePathIndex = {
    "CREATE INDEX IF NOT EXISTS idx_change_queue_path_status "
    "ON change_queue(local_path, operation, status)",
};

// The look-ups of one entity's activity (is a file coming back this device's own upload?).
constexpr std::array<std::string_view, 1> kChangeQueueEntityIndex = {
    "CREATE INDEX IF NOT EXISTS idx_change_queue_entity_status "
    "ON change_queue(entity_id, status)",
};

// New migrations go at the end under a new name. Changing the statements of a recorded one has no
// effect on databases that hold its name.
constexpr std::array<Migration, 6> kMigrations = {{
    {"001_initial", kInitial},
    {"002_pinned_files", kPinnedFiles},
    {"003_change_queue_origin", kChangeQueueOrigin},
    {"004_local_path_lower_index", kLocalPathLowerIndex},
    {"005_change_queue_path_index", kChangeQueuePathIndex},
    {"006_change_queue_entity_index", kChangeQueueEntityIndex},
}};

// The ALTER of 003 fails harmlessly when `origin` already exists (every database created by the
// current 001). Only that failure is tolerated; any other one fails the migration.
bool is_tolerated_failure(std::string_view statement, const DbError& error) {
    // Both tests must hold: the same message from another statement is still a failure. The
    // message has to begin with SQLite's own text, so a prefix put before it would make 003 fail
    // wherever 001 created the column.
    return statement == kOriginColumnAlter && error.message().starts_with("duplicate column name");
}

} // namespace

std::span<const Migration> migrations() {
    return kMigrations;
}

DbResult<void> run_migrations(Database& db) {
    // This comes first because the look-up in the loop reads the table, which a new database does
    // not have yet.
    auto created = db.with_connection(
        [](Connection& connection) { return connection.execute(kCreateMigrationsTable); });
    if (!created) {
        return created;
    }
    auto& logger = log::get("vantel_desktop_lib::database::migrations");
    for (const auto& migration : kMigrations) {
        auto applied = db.with_connection([&](Connection& connection) {
            return query_exists(connection, "SELECT 1 FROM _migrations WHERE name = ?1",
                                migration.name);
        });
        if (!applied) {
            return std::unexpected(applied.error());
        }
        if (*applied) {
            continue;
        }
        logger.info("Running migration: {}", migration.name);
        auto ran = db.with_connection([&](Connection& connection) -> DbResult<void> {
            for (auto statement : migration.statements) {
                if (auto done = connection.execute(statement);
                    !done && !is_tolerated_failure(statement, done.error())) {
                    return done;
                }
            }
            // The name is written last, after every statement went through or was tolerated. If
            // this insert fails, the whole migration runs again at the next start.
            auto recorded =
                execute(connection, "INSERT INTO _migrations (name) VALUES (?1)", migration.name);
            if (!recorded) {
                return std::unexpected(recorded.error());
            }
            return {};
        });
        if (!ran) {
            return ran;
        }
    }
    return {};
}

} // namespace vantel::database
