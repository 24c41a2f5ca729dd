#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

// The fixed shape of the Drive folder: the root folders "Contacts" and "Companies", protected
// against changes from the file manager while the application is not changing them.
namespace vantel::sync {

inline constexpr std::string_view kContactsFolder = "Contacts";
inline constexpr std::string_view kCompaniesFolder = "Companies";

// Unprotects the root folders, creates the Drive folder with "Contacts" (and missing parents),
// and protects the root folders that exist again (through RootProtectionGuard: not while another
// writer holds the roots open). Fails only with the error of creating
// "Contacts"; then nothing further runs. Logs "Drive initialized at {}" on success.
std::expected<void, std::error_code> ensure_drive_structure(const std::filesystem::path& drive);

// Creates the folder and every missing parent (mode 0777 before the umask). An existing folder
// is success.
std::expected<void, std::error_code> make_dirs(const std::filesystem::path& path);

// Protects a folder: its write permission is removed for everybody (chmod a-w), so entries in it
// cannot be created, renamed or removed by a normal user. The outcome is ignored.
void set_immutable_flag(const std::filesystem::path& path);

// Gives the owner write permission back (chmod u+w). The outcome is ignored.
void clear_immutable_flag(const std::filesystem::path& path);

// `set_immutable_flag` on drive/name when that exists.
void set_immutable_if_present(const std::filesystem::path& drive, std::string_view name);

// Hiding placeholder files from the file manager: there is no such file flag here, so this does
// nothing (the file manager hides nothing by flag; placeholders are not created by this client).
void hide_placeholder_files(const std::filesystem::path& folder);

} // namespace vantel::sync
