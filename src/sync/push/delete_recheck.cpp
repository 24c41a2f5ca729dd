#include "sync/push/delete_recheck.hpp"

#include <set>

namespace vantel::sync {

std::expected<services::ChangesResponse, LookError> look_at_changes(const services::ApiClient& api,
                                                                    const std::string& since) {
    auto feed = api.get_changes_page(services::paths::changes_since(since));
    if (!feed) {
        return std::unexpected(LookError{SyncError::network(feed.error().to_string()), false});
    }
    if (feed->reset()) {
        return std::unexpected(LookError{
            SyncError::network("the service asked for a rebuild before a delete could be checked"),
            true});
    }
    return std::move(*feed);
}

std::optional<services::RemoteFile> changed_file(const services::ChangesResponse& look,
                                                 const std::string& file_id) {
    std::optional<services::RemoteFile> found;
    for (const auto& file : look.files) {
        if (file.id == file_id) {
            found = file; // the last record of the file is its current one
        }
    }
    return found;
}

bool delete_contested(const database::SyncStateRecord& row,
                      const std::optional<services::RemoteFile>& changed) {
    if (changed && changed->deleted()) {
        return false;
    }
    // A pull writes a colleague's new version onto the row before its download lands: the copy
    // removed here was an older one, whatever the service's version and the row's agree on.
    if (row.type == "file" && !row.is_downloaded) {
        return true;
    }
    if (!changed) {
        return false;
    }
    return !row.remote_updated_at || *row.remote_updated_at != changed->updated_at;
}

bool folder_gained_files(const services::ChangesResponse& look, const std::string& folder_id) {
    std::set<std::string> inside{folder_id};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& folder : look.folders) {
            if (!folder.deleted() && folder.parent_id && inside.contains(*folder.parent_id) &&
                inside.insert(folder.id).second) {
                grew = true;
            }
        }
    }
    for (const auto& file : look.files) {
        if (!file.deleted() && file.folder_id && inside.contains(*file.folder_id)) {
            return true;
        }
    }
    return false;
}

} // namespace vantel::sync
