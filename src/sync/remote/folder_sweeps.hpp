#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/api_records.hpp"
#include "sync/drive/folder_map.hpp"

// Removing the folders of companies and contacts the user can no longer reach, without ever
// deleting what the service does not have.
namespace vantel::sync {

// Names the client never syncs and never keeps: system litter (".DS_Store", "Thumbs.db",
// "desktop.ini", ...), AppleDouble "._" files and office lock files.
bool is_ignorable(std::string_view name);
// A placeholder's name: it ends in ".vantel".
bool has_placeholder_extension(std::string_view name);

// Whether a folder (Drive-relative) holds data only this computer has: a row below it that is not
// "synced", or an entry the store does not track that is neither an ignorable file nor a
// placeholder (a symbolic link counts as such an entry: it is never followed). An error text when
// the store or the folder cannot be read.
std::expected<bool, std::string> folder_holds_local_data(const FolderStructure& ctx,
                                                         std::string_view relative);

// Removes a folder (Drive-relative) whose tree holds nothing but placeholders, ignorable files
// and folders, deepest entries first, each announced and looked at again right before it goes:
// a file of any other kind that appeared meanwhile stops the removal (a folder is only removed
// once empty), and the error says why it stays.
std::expected<void, std::string> remove_folder_without_local_data(const FolderStructure& ctx,
                                                                  const std::string& relative);

// After a pass: removes the folders under "Companies" that match no live company (company list
// present), prunes the category rows and folders of contacts that left the contact list, and
// removes the folders under "Contacts" that match no live contact (contact list present). Keeps
// and logs every folder holding local data. Returns the number of folders removed.
std::uint32_t sweep_category_folders(const FolderStructure& ctx,
                                     const services::ChangesResponse& response);

// The third step alone: folders under "Contacts" matching no contact of the list.
std::uint32_t sweep_contact_folders(const FolderStructure& ctx,
                                    const std::vector<services::RemoteContact>& contacts);

// The ids of stale categories already warned about (and one sentinel for an empty store): true
// when `key` was not noted yet.
bool note_kept_warning(const std::string& key);
void clear_kept_warning(const std::string& key);

} // namespace vantel::sync
