#include "sync/engine/conflict_resolver.hpp"

#include <fmt/format.h>
#include <type_traits>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/engine/conflict_copy.hpp"
#include "sync/engine/sync_engine.hpp"
#include "sync/local/local_observation.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Keeps the local version beside the file; an error when it could not be kept.
std::expected<void, std::string> keep_local_copy(SyncEngine& engine, const KeepBoth& action) {
    auto copy = make_conflict_copy(engine.drive_root(), action.local_path,
                                   action.conflict_copy_name, engine.self_write_registry());
    if (!copy) {
        auto message = fmt::format("Failed to create conflict copy: {}", copy.error());
        logger().warn("{}", message);
        return std::unexpected(std::move(message));
    }
    if (copy->outcome == CopyOutcome::Copied) {
        logger().info("Created conflict copy: {}", join_path(engine.drive_root(), copy->path));
    }
    return {};
}

// The conflict names the file where it stood when it was found; renamed or moved here since,
// it is copied where it stands now (else no copy is made and the download replaces it). A row
// that cannot be read makes no copy, so the local version is not given up.
std::expected<KeepBoth, std::string> where_it_stands(database::Database& db,
                                                     const KeepBoth& action) {
    auto row = db.get_sync_state(action.file_id);
    if (!row) {
        auto message = fmt::format("Failed to create conflict copy: {}", row.error().to_string());
        logger().warn("{}", message);
        return std::unexpected(std::move(message));
    }
    KeepBoth current = action;
    if (*row && (*row)->local_path) {
        current.local_path = *(*row)->local_path;
    }
    return current;
}

// The time of the local file of the row now, as the row records local times; nothing when no
// regular file stands there (moved aside, or never downloaded).
std::optional<std::string> local_file_time(SyncEngine& engine, database::Database& db,
                                           const std::string& file_id) {
    auto row = db.get_sync_state(file_id);
    if (!row || !*row || !(*row)->local_path) {
        return std::nullopt;
    }
    const auto node = stat_node(join_path(engine.drive_root(), *(*row)->local_path));
    if (node.kind != NodeKind::File) {
        return std::nullopt;
    }
    return mtime_text(node.mtime_ns);
}

} // namespace

std::expected<void, std::string>
apply_conflict_action(SyncEngine& engine, const ConflictAction& action,
                      const std::optional<std::string>& remote_updated_at) {
    auto& db = *engine.db();
    return std::visit(
        [&](const auto& a) -> std::expected<void, std::string> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, UploadLocal>) {
                (void)db.update_sync_status(a.file_id, "modified");
            } else if constexpr (std::is_same_v<T, DownloadRemote>) {
                (void)database::give_up_local_edit(db, a.file_id, remote_updated_at,
                                                   local_file_time(engine, db, a.file_id));
            } else if constexpr (std::is_same_v<T, KeepBoth>) {
                const auto current = where_it_stands(db, a);
                auto kept =
                    current ? keep_local_copy(engine, *current)
                            : std::expected<void, std::string>(std::unexpected(current.error()));
                if (!kept) {
                    (void)db.update_sync_status(a.file_id, "conflict");
                    return kept;
                }
                (void)database::give_up_local_edit(db, a.file_id, remote_updated_at,
                                                   local_file_time(engine, db, a.file_id));
            } else {
                (void)db.update_sync_status(a.file_id, "conflict");
            }
            return {};
        },
        action);
}

} // namespace vantel::sync
