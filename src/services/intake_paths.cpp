/*
 * Decides whether a given path is a regular file directly inside one folder, and records its size
 * and modification time. check_intake_file fills the IntakeFile from lstat, and unchanged() later
 * compares a fresh lstat with it.
 */
#include "services/intake_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace vantel::services {

namespace {

// lstat describes a link itself, not its target, so S_ISREG fails for links.
std::expected<struct stat, int> lstat_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::unexpected(errno);
    }
    return info;
}

} // namespace

bool IntakePathError::missing() const {
    return kind == Kind::Unreadable && (system_error == ENOENT || system_error == ENOTDIR);
}

std::string intake_refusal_text(std::string_view path, std::string_view folder_label) {
    return fmt::format("Refused: {} is not a file in the {}", path, folder_label);
}

bool IntakeFile::unchanged() const {
    const auto now = lstat_of(path);
    return now && S_ISREG(now->st_mode) && static_cast<std::uint64_t>(now->st_size) == size &&
           now->st_mtim.tv_sec == modified.tv_sec && now->st_mtim.tv_nsec == modified.tv_nsec;
}

std::expected<IntakeFile, IntakePathError> check_intake_file(const std::string& path,
                                                             const std::string& folder,
                                                             std::string_view folder_label) {
    const auto refused = [&] {
        return std::unexpected(IntakePathError{IntakePathError::Kind::Refused,
                                               intake_refusal_text(path, folder_label)});
    };
    const std::filesystem::path given(path);
    const auto name = given.filename();
    // A path ending in a slash has an empty filename.
    if (path.empty() || name.empty() || name == "." || name == "..") {
        return refused();
    }
    // Comes before the folder comparison, so a path with nothing there is Unreadable, not Refused,
    // wherever it points.
    const auto info = lstat_of(given);
    if (!info) {
        return std::unexpected(IntakePathError{
            IntakePathError::Kind::Unreadable,
            std::error_code(info.error(), std::generic_category()).message(), info.error()});
    }
    std::error_code error;
    // Only the parent is resolved; resolving the whole path would follow a link in the last part.
    const auto parent = given.has_parent_path() ? given.parent_path() : std::filesystem::path(".");
    const auto canonical_parent = std::filesystem::canonical(parent, error);
    if (error) {
        return refused();
    }
    const auto canonical_folder = std::filesystem::canonical(folder, error);
    // Equality, not a prefix test: with folder /data/scans, the parent /data/scans/sub is refused.
    if (error || canonical_parent != canonical_folder || !S_ISREG(info->st_mode)) {
        return refused();
    }
    return IntakeFile{canonical_folder / name, static_cast<std::uint64_t>(info->st_size),
                      info->st_mtim};
}

} // namespace vantel::services
