#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

} // namespace vantel::sync
