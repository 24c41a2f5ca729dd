#pragma once

// Which folders may serve as the print folder. The print dialog deletes PDFs from it (after an
// upload, or when one is dismissed with "delete after upload" on), so it must never hold files
// of the Drive: a deletion there would reach the service at the next sync. It must also be a
// folder that every reader of the setting really uses (absolute, not "/", not the home folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantel::lib {

// Every rule is applied to the folder a path leads to, its links resolved: a link to the home
// folder is the home folder.

// Why `path` cannot be the print folder beside the Drive folder `drive`, or nothing when it can.
std::optional<std::string> print_folder_refusal(std::string_view path,
                                                const std::filesystem::path& drive);

// The rules of a newly chosen print folder (the same for every command that stores one): those
// of print_folder_refusal, then the folder is created when missing ("Failed to create
// directory: {}"). Nothing when it can serve.
std::optional<std::string> make_print_folder(std::string_view path,
                                             const std::filesystem::path& drive);

// Why `path` cannot be the print folder because it is "/" or the home folder, or nothing.
std::optional<std::string> top_folder_refusal(std::string_view path);

// Why the Drive cannot move to `drive`, given the print folder in use, or nothing when it can.
std::optional<std::string> drive_folder_refusal(const std::filesystem::path& drive,
                                                const std::filesystem::path& print_folder);

// `inner` is `outer` or lies below it (links resolved as far as the folders exist).
bool is_same_or_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace vantel::lib
