/*
 * Turns the settlement of a conflict into writes on the file's row, with one branch for each kind
 * of ConflictAction. Taking the service's version gives up the local edit in the store, and
 * keeping both does the same once the local file has been copied beside itself. The result carries
 * an error only when that copy fails, since the results of the store writes are discarded.
 */
#include "sync/conflict_resolver.hpp"

#include <fmt/format.h>
#include <type_traits>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "sync/conflict_copy.hpp"
#include "sync/path_mapper.hpp"
#include "sync/sync_engine.hpp"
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
    // Any other outcome without an error also counts as success and merely goes without the log
    // line.
    if (copy->outcome == CopyOutcome::Copied) {
        logger().info("Created conflict copy: {}", join_path(engine.drive_root(), copy->path));
    }
    return {};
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
                (void)database::give_up_local_edit(db, a.file_id, remote_updated_at);
            } else if constexpr (std::is_same_v<T, KeepBoth>) {
                // The copy has to come before the local edit is given up, because the later
                // download replaces the file. When it fails, the row is held in "conflict" and the
                // function returns early, so the local version is not given up.
                if (auto kept = keep_local_copy(engine, a); !kept) {
                    (void)db.update_sync_status(a.file_id, "conflict");
                    return kept;
                }
                (void)database::give_up_local_edit(db, a.file_id, remote_updated_at);
            } else {
                (void)db.update_sync_status(a.file_id, "conflict");
            }
            return {};
        },
        action);
}

} // namespace vantel::sync
