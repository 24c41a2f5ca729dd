#pragma once

// The small pieces of the automatic download that every sync cycle runs: which synced files
// need their content fetched, and the clean-up of an on-demand placeholder once the real file
// is in place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "database/sync_state.hpp"

namespace vantel::sync {

// The name of a file's on-demand placeholder: the name or path with ".vantel" appended
// ("General/report.pdf" -> "General/report.pdf.vantel").
std::string stub_file_name(std::string_view name);

// The rows whose content must be downloaded, in the order given: rows of type "file" with a
// local path that are either not downloaded yet or whose file is gone from the Drive folder
// (any failure to look counts as gone). The disk is looked at only for downloaded rows.
std::vector<database::SyncStateRecord>
filter_files_to_download(std::vector<database::SyncStateRecord> rows, std::string_view drive_root);

// Removes the placeholder `folder`/`file_name`.vantel once the real file has been written.
// Nothing there is success. Only a real placeholder record is removed: a user's own file that
// merely carries the name is left alone. The error is the I/O error's text.
std::expected<void, std::string> remove_placeholder_stub(const std::filesystem::path& folder,
                                                         std::string_view file_name);

} // namespace vantel::sync
