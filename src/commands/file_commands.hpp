#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_group.hpp"
#include "database/sync_state.hpp"

namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

// One synced file as the front-end sees it.
struct FileInfo {
    std::string id;
    std::string name;
    std::optional<std::string> local_path;
    std::optional<std::int64_t> size;
    std::optional<std::string> mime_type;
    std::optional<std::string> visibility;
    bool is_downloaded = false;
    bool is_pinned = false;
    std::string sync_status;
    std::optional<std::string> remote_updated_at;
    std::optional<std::string> local_updated_at;
};

FileInfo file_info_from(const database::SyncStateRecord& row, bool is_downloaded, bool is_pinned);
FileInfo file_info_from(database::SyncStateRecord&& row, bool is_downloaded, bool is_pinned);
nlohmann::ordered_json serialize_file_info(FileInfo info);

// The full path of a row's `local_path` inside the Drive folder. A relative path holding ".."
// and an absolute path outside the Drive are refused, so no row can make a command read or
// write elsewhere.
std::expected<std::string, std::string> drive_file_path(const std::string& drive_folder,
                                                        const std::string& local_path);

// The one on-demand download of a file's content into the Drive folder; nothing to do when the
// row says it is downloaded. The failure's text.
std::expected<void, std::string> download_to_drive(lib::AppState& state, const std::string& file_id,
                                                   const std::string& drive_folder);

// Hands a file to the desktop's default application; the error text of a failure. Tests put a
// launcher of their own in place.
using FileLauncher = std::function<std::expected<void, std::string>(const std::string& path)>;
void set_file_launcher(FileLauncher launcher);

// The rows of the single files group, in registration order.
std::vector<CommandRow> file_commands();

} // namespace vantel::commands
