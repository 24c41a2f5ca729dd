#pragma once

#include <span>
#include <string_view>

#include "database/db_error.hpp"
#include "database/sqlite.hpp"

namespace vantel::database {

class Database;

struct Migration {
    std::string_view name;
    std::span<const std::string_view> statements;
};

// The named migrations in the order they are applied: "001_initial", "002_pinned_files",
// "003_change_queue_origin", "004_local_path_lower_index".
std::span<const Migration> migrations();

// Applies every migration not yet recorded in `_migrations`, in order, each statement on its own,
// and records it. The first failure stops the runner and is returned; a migration that failed is
// not recorded. Migration 003 only tolerates "duplicate column name" (the column exists).
DbResult<void> run_migrations(Database& db);

} // namespace vantel::database
