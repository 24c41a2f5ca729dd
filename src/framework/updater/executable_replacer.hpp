#pragma once

// Puts a verified update in place of the running executable. The new file is written beside
// the executable under a hidden temporary name (same folder, so the same file system), given
// the executable's permission bits, flushed to disk and renamed over the executable in one step:
// a crash or a full disk leaves either the old or the new program, never a partial one. A
// running process keeps its old image; the next start runs the new one.

#include <expected>
#include <filesystem>
#include <string>

namespace vantel::framework::updater {

// Whether the executable can be replaced: it is a regular file and its folder is writable.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& executable);

// Copies `package` beside `executable` and renames it over it. On any failure the temporary
// file is removed and the executable's folder is left as it was.
std::expected<void, std::string> replace_executable(const std::filesystem::path& package,
                                                    const std::filesystem::path& executable);

} // namespace vantel::framework::updater
