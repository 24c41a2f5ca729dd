/*
 * Opens Drive files for upload and finds links among a path's folders. open_drive_file() opens the
 * root first and resolves the relative path beneath that descriptor; the joined full path serves
 * only for the error text and the upload source.
 */
#include "sync/drive/drive_open.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>

#include "sync/drive/drive_fs.hpp"
#include "sync/drive/path_mapper.hpp"
#include "utils/open_beneath.hpp"

namespace vantel::sync {

std::optional<std::string> link_on_path(const std::string& root, const std::string& relative) {
    auto blocked = non_folder_on_path(root, relative);
    // non_folder_on_path() also stops at a plain file; that is no link, so it gives none here.
    if (blocked && entry_kind(join_path(root, *blocked)) == EntryKind::Other) {
        return blocked;
    }
    return std::nullopt;
}

std::expected<services::UploadSource, std::string> open_drive_file(const std::string& root,
                                                                   const std::string& relative) {
    const std::string full = join_path(root, relative);
    auto folder = utils::open_folder(root);
    if (!folder) {
        return std::unexpected(std::error_code(folder.error(), std::generic_category()).message());
    }
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands at the path.
    auto file = utils::open_beneath(folder->get(), relative, O_RDONLY | O_NONBLOCK);
    if (!file) {
        if (file.error() == ELOOP || file.error() == ENOTDIR) {
            return std::unexpected("not a regular file: " + full);
        }
        return std::unexpected(std::error_code(file.error(), std::generic_category()).message());
    }
    return services::UploadSource::adopt(file->release(), full);
}

} // namespace vantel::sync
