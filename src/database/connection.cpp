#include "database/connection.hpp"

#include "database/migrations.hpp"

namespace vantel::database {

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
