/*
 * Picks between a page of changes and the whole tree, and returns either one together with the
 * stored position as it was read at the start. Database and fetch failures come back as a
 * SyncError. No new position is stored here: the one write to that setting is its deletion on a
 * reset.
 */
#include "sync/remote/sync_pull.hpp"

#include "database/connection.hpp"
#include "sync/remote/remote_fetcher.hpp"
#include "utils/log.hpp"
#include "utils/time_format.hpp"

namespace vantel::sync {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::sync_engine");
}

// Both snapshot routes end here. The position passes through untouched, so the caller gets the
// value read before the fetch began.
std::expected<PulledChanges, SyncError> whole_tree(const services::ApiClient& api,
                                                   std::optional<std::string> position) {
    auto tree = fetch_snapshot(api);
    if (!tree) {
        return std::unexpected(std::move(tree.error()));
    }
    return PulledChanges{std::move(*tree), true, std::move(position)};
}

std::expected<PulledChanges, SyncError> snapshot(const services::ApiClient& api,
                                                 std::optional<std::string> position) {
    logger().info("No previous sync found, performing initial snapshot...");
    return whole_tree(api, std::move(position));
}

} // namespace

std::string since_text(const std::string& stored) {
    if (const auto time = utils::parse_timestamp(stored)) {
        return utils::format_utc_millis(*time);
    }
    return stored;
}

std::string next_sync_position(const std::string& server_time) {
    return server_time.empty() ? std::string() : since_text(server_time);
}

std::expected<PulledChanges, SyncError> pull_changes(database::Database& db,
                                                     const services::ApiClient& api) {
    auto cursor = db.get_setting(database::setting_keys::kLastSyncedAt);
    if (!cursor) {
        return std::unexpected(SyncError::database(cursor.error().to_string()));
    }
    if (!*cursor || (*cursor)->empty()) {
        return snapshot(api, *cursor);
    }
    const std::string since = since_text(**cursor);
    // A count that fails is treated like an empty store: the full snapshot needs no local rows to
    // build on, while a page of changes does.
    if (const auto tracked = db.count_tracked_items(); !tracked || *tracked == 0) {
        logger().info("Local store is empty but a sync cursor exists — forcing a full snapshot.");
        return snapshot(api, *cursor);
    }

    const std::string path = services::paths::changes_since(since);
    auto delta = api.get_changes_page(path);
    if (!delta) {
        return std::unexpected(sync_error_message(
            "delta sync", log_fetch_error("fetch_changes", path, delta.error())));
    }
    if (!delta->reset()) {
        // The position goes back in its raw stored form, not as the normalised `since`, so it can
        // still be compared with the setting.
        return PulledChanges{std::move(*delta), false, std::move(*cursor)};
    }
    logger().info("Server requested a sync reset — fetching a full snapshot.");
    // Deleted before the snapshot is fetched: if that fetch fails, the next pull finds no position
    // and takes the snapshot again.
    if (auto deleted = db.delete_setting(database::setting_keys::kLastSyncedAt); !deleted) {
        return std::unexpected(SyncError::database(deleted.error().to_string()));
    }
    return whole_tree(api, std::nullopt);
}

} // namespace vantel::sync
