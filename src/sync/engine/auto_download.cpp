/*
 * Picks the store rows whose content must be fetched and clears a file's placeholder afterwards.
 * Both steps inspect the directory entry without following links, but treat a failed lookup
 * differently: the filter keeps the row for download, while the removal touches nothing and
 * reports success.
 */
#include "sync/engine/auto_download.hpp"

#include <system_error>

#include "sync/drive/cloud_filter.hpp"
#include "sync/drive/path_mapper.hpp"
#include "utils/log.hpp"

namespace vantel::sync {

namespace {

namespace fs = std::filesystem;

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::sync::auto_download");
}

} // namespace

std::string stub_file_name(std::string_view name) {
    return std::string(name) + ".vantel";
}

std::vector<database::SyncStateRecord>
filter_files_to_download(std::vector<database::SyncStateRecord> rows, std::string_view drive_root) {
    std::vector<database::SyncStateRecord> wanted;
    for (auto& row : rows) {
        if (row.type != "file" || !row.local_path) {
            continue;
        }
        if (row.is_downloaded) {
            std::error_code error;
            // A link here counts as present even if its target is gone, so a downloaded row is
            // then skipped.
            const auto status = fs::symlink_status(join_path(drive_root, *row.local_path), error);
            if (!error && fs::exists(status)) {
                continue;
            }
        }
        wanted.push_back(std::move(row));
    }
    return wanted;
}

std::expected<void, std::string> remove_placeholder_stub(const fs::path& folder,
                                                         std::string_view file_name) {
    const fs::path stub = folder / stub_file_name(file_name);
    std::error_code error;
    const auto status = fs::symlink_status(stub, error);
    if (error || !fs::exists(status)) {
        return {};
    }
    // Checking the type first keeps a link or folder of that name from being examined as a
    // placeholder.
    if (!fs::is_regular_file(status) || !is_placeholder_stub(stub)) {
        logger().debug("Left {} in place: it is not a placeholder", stub.string());
        return {};
    }
    // False without an error means the stub vanished since the check, which is also success.
    if (!fs::remove(stub, error) && error) {
        return std::unexpected(error.message());
    }
    return {};
}

} // namespace vantel::sync
