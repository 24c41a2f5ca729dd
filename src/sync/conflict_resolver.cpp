#include "sync/conflict_resolver.hpp"

#include <filesystem>
#include <system_error>
#include <type_traits>

#include "database/connection.hpp"
#include "database/engine_writes.hpp"
#include "sync/path_mapper.hpp"
#include "sync/sync_engine.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

namespace fs = std::filesystem;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Copies the local file beside itself under `copy_name`; nothing when there is no local file.
void make_conflict_copy(const std::string& drive_root, const KeepBoth& action) {
    const fs::path source = join_path(drive_root, action.local_path);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(source, error)) || error) {
        return;
    }
    const fs::path destination = source.parent_path() / action.conflict_copy_name;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    if (error) {
        logger().warn("Failed to create conflict copy: {}", error.message());
        return;
    }
    logger().info("Created conflict copy: {}", destination.string());
}

} // namespace

void apply_conflict_action(SyncEngine& engine, const ConflictAction& action,
                           const std::optional<std::string>& remote_updated_at) {
    auto& db = *engine.db();
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, UploadLocal>) {
                (void)db.update_sync_status(a.file_id, "modified");
            } else if constexpr (std::is_same_v<T, DownloadRemote>) {
                (void)database::give_up_local_edit(db, a.file_id, remote_updated_at);
            } else if constexpr (std::is_same_v<T, KeepBoth>) {
                make_conflict_copy(engine.drive_root(), a);
                (void)database::give_up_local_edit(db, a.file_id, remote_updated_at);
            } else {
                (void)db.update_sync_status(a.file_id, "conflict");
            }
        },
        action);
}

} // namespace vantel::sync
