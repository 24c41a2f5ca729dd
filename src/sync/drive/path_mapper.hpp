#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantel::database {
class Database;
}
namespace vantel::services {
struct RemoteFile;
struct RemoteFolder;
} // namespace vantel::services

// Local names and paths inside the Drive folder: service names made safe as path components,
// contact folder names, and the small path helpers the watcher and the local-change task share.
namespace vantel::sync {

// The local form of a file or folder name: characters a file system rejects and control
// characters become "_", leading/trailing dots and spaces go, reserved device names get a "_"
// prefix, and the result is cut to 240 bytes on a character boundary. Never empty.
std::string sanitize_name(std::string_view name);

// The display name of a contact of the change feed (the name of its folder under "Contacts").
// `type`, `business_name` as the service sends them; falls back to `id` when all else is empty.
std::string remote_contact_display_name(std::string_view id, const std::optional<std::string>& type,
                                        const std::optional<std::string>& business_name,
                                        std::string_view first_name, std::string_view last_name);

// Returns the next candidate at or after `cursor` whose lower-case form is in neither set (both
// hold lower-case names), in its own case, and leaves `cursor` just behind it. Repeated calls
// yield every such candidate; nothing once the list is exhausted.
std::optional<std::string> first_free_name(std::span<const std::string> candidates,
                                           std::size_t& cursor,
                                           const std::unordered_set<std::string>& first,
                                           const std::unordered_set<std::string>& second);

// Full Unicode lower and upper case of UTF-8 text.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// The non-empty components of a path, split at "/" and "\".
std::vector<std::string_view> path_components(std::string_view path);

// True for "Contacts/<name>" and "Companies/<name>": exactly two non-empty components, the first
// one of the two root folders (case-sensitive).
bool is_category_folder_path(std::string_view relative_path);

// True when the path, without trailing separators, is exactly "Contacts" or "Companies".
bool is_root_folder_path(std::string_view relative_path);

// The parent of a relative path ("Contacts/Ann/a.pdf" -> "Contacts/Ann"); empty for a name
// directly in the Drive folder.
std::string parent_key(std::string_view relative_path);

// The last component of a relative path; empty when there is none.
std::string last_component(std::string_view relative_path);

// `base` joined with the relative path `rel` as text, with exactly one "/" between them.
std::string join_path(std::string_view base, std::string_view rel);

// `full` made relative to `base` (no leading "/"); nothing when it does not lie strictly below.
std::optional<std::string> relative_to(std::string_view base, std::string_view full);

struct FolderMap;
struct ClaimedPaths;

// Where the service's items belong in the Drive folder (relative paths, every name sanitised).
// The root of an item: "Contacts/<contact folder>" for a contact (a contact id wins over a company
// id), "Companies/<company folder>" for a company, else "General". A contact or company that the
// response does not list keeps the folder its stored category row names; only without one does
// the raw id name the folder.
std::string category_root(const std::optional<std::string>& contact,
                          const std::optional<std::string>& company, const FolderMap& map);

// The path a folder should have: its root, then its ancestors from the outermost, then its own
// name. Ancestors come from the response; at the first parent the response does not carry, the
// walk continues from that parent's stored path when the store knows it. A parent loop is logged
// ("Circular parent reference detected at folder {}") and cut.
std::string folder_path(const services::RemoteFolder& folder, const FolderMap& map);

// The path a file should have: below its folder's path (from the response, else the stored
// one), else below its root.
std::string file_path(const services::RemoteFile& file, const FolderMap& map);

// The local path of a parent folder: one created earlier in this pass, else the stored one;
// nothing without a parent id, a row or a path (a store failure counts as none).
std::optional<std::string> parent_local_path(const std::optional<std::string>& parent_id,
                                             const ClaimedPaths& claimed, database::Database& db);

} // namespace vantel::sync
