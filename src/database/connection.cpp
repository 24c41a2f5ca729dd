#include "database/connection.hpp"

#include "database/migrations.hpp"
#include "utils/log.hpp"

namespace vantel::database {

namespace {

// Write-ahead logging: a commit appends to the log instead of rewriting and syncing a rollback
// journal, and readers do not wait for writers. With it, synchronous=NORMAL keeps the store
// consistent after a crash (only the last commits before a power loss may be missing), so it is
// set only when the log is really in use. A file system that cannot share the log's memory map
// keeps the journal it has; that is not an error.
void use_write_ahead_log(Connection& connection) {
    auto mode = query_first(connection, "PRAGMA journal_mode = WAL",
                            [](const Statement& s) { return s.text(0); });
    if (!mode || !*mode || **mode != "wal") {
        log::get("vantel_desktop_lib::database::connection")
            .warn("Write-ahead logging unavailable; keeping the rollback journal: {}",
                  mode ? (*mode ? **mode : std::string("no mode")) : mode.error().to_string());
        return;
    }
    if (auto sync = connection.execute("PRAGMA synchronous = NORMAL"); !sync) {
        log::get("vantel_desktop_lib::database::connection")
            .warn("Could not relax synchronous writes: {}", sync.error().to_string());
    }
}

} // namespace

DbResult<std::shared_ptr<Database>> open_database(const std::filesystem::path& path) {
    auto connection = Connection::open(path.string());
    if (!connection) {
        return std::unexpected(connection.error());
    }
    if (auto timeout = connection->set_busy_timeout(kBusyTimeoutMs); !timeout) {
        return std::unexpected(timeout.error());
    }
    if (auto pragma = connection->execute("PRAGMA foreign_keys = ON;"); !pragma) {
        return std::unexpected(pragma.error());
    }
    use_write_ahead_log(*connection);
    // The page cache stays at SQLite's default of 2,000 KiB for this, the process's only
    // connection: the memory the store keeps on purpose, however many files it holds.
    auto db = std::make_shared<Database>(std::move(*connection));
    if (auto migrated = run_migrations(*db); !migrated) {
        return std::unexpected(migrated.error());
    }
    if (auto seeded = db->seed_default_settings(); !seeded) {
        return std::unexpected(seeded.error());
    }
    return db;
}

} // namespace vantel::database
