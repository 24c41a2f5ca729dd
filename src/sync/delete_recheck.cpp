/*
 * Fetches the changes since a given time, keeps the record of one file and compares its update
 * time with the one on the file's row.
 */
#include "sync/delete_recheck.hpp"

#include <fmt/format.h>

namespace vantel::sync {

std::expected<FreshLook, LookError>
look_at_file(const services::ApiClient& api, const std::string& since, const std::string& file_id) {
    auto feed = api.get_changes_page(services::paths::changes_since(since));
    if (!feed) {
        return std::unexpected(LookError{SyncError::network(feed.error().to_string()), false});
    }
    if (feed->reset()) {
        return std::unexpected(LookError{
            SyncError::network("the service asked for a rebuild before a delete could be checked"),
            true});
    }
    FreshLook look;
    for (auto& file : feed->files) {
        if (file.id == file_id) {
            look.changed = std::move(file); // the last record of the file is its current one
        }
    }
    return look;
}

bool delete_contested(const database::SyncStateRecord& row, const FreshLook& look) {
    if (!look.changed || look.changed->deleted()) {
        return false;
    }
    // The times are compared as text, so the same instant written in two ways counts as contested.
    // A row without a time is contested as well.
    return !row.remote_updated_at || *row.remote_updated_at != look.changed->updated_at;
}

} // namespace vantel::sync
