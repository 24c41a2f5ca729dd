// sync/drive: reading the Drive's files through no link below the Drive folder.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "services/storage_transfer.hpp"

// A tracked folder the user replaced by a symbolic link leads out of the Drive (or to another
// place in it): what lies behind it is not the Drive's. Writes already stop at such a folder
// (drive_fs.hpp); reads stop there too, so no byte from behind a link is ever sent as a file of
// the Drive.
namespace vantel::sync {

// The first folder of the Drive-relative folder `relative` (below `root`) that stands as a
// symbolic link (or anything else but a folder or a file); none otherwise.
std::optional<std::string> link_on_path(const std::string& root, const std::string& relative);

// Opens the regular file at the Drive-relative `relative` below `root` for reading (an upload),
// one component at a time and never through a symbolic link below the Drive folder: a folder on
// the way swapped for a link, or a link in the file's own place, fails with "not a regular file:
// {path}"; other failures give the I/O error's text. The Drive folder itself may be reached
// through a link (the folder the user chose may be).
std::expected<services::UploadSource, std::string> open_drive_file(const std::string& root,
                                                                   const std::string& relative);

} // namespace vantel::sync
