/*
 * Turns the path text of a queue row into a checked location in the Drive folder and splits
 * relative paths into folder names. resolve_queued_path works on text alone; the QueuedPath it
 * yields goes to inspect_queued_file, which asks the disk. Both checks are needed, since a path
 * can look inside by its text and still lead out through a link.
 */
#include "sync/push/queued_path.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "sync/drive/path_mapper.hpp"

namespace vantel::sync {

namespace {

namespace fs = std::filesystem;

std::string forward_slashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Lexically normal, without a trailing "/" (except for "/" itself).
std::string normal_form(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

bool is_strictly_below(std::string_view path, std::string_view folder) {
    // The general test below wants a "/" after the folder's text; "/" already ends in one, so "/a"
    // would fail it.
    if (folder == "/") {
        return path.size() > 1 && path.starts_with('/');
    }
    return path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/';
}

} // namespace

std::optional<std::string> drive_relative_path(std::string_view path, std::string_view root) {
    const std::string p = forward_slashes(path);
    std::string r = forward_slashes(root);
    // A root of "/" shrinks to "" here, and a path that starts with "/" still matches below.
    while (r.ends_with('/')) {
        r.pop_back();
    }
    std::string rest;
    if (p.starts_with(r) && (p.size() == r.size() || p[r.size()] == '/')) {
        rest = p.substr(r.size());
        rest.erase(0, rest.find_first_not_of('/'));
        if (rest.find_first_not_of('/') == std::string::npos) {
            rest.clear();
        }
    } else if (p.starts_with('/') || p.find(':') != std::string::npos) {
        return std::nullopt;
    } else {
        rest = p;
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return rest;
}

std::optional<QueuedPath> resolve_queued_path(std::string_view stored, std::string_view root) {
    if (stored.empty() || root.empty()) {
        return std::nullopt;
    }
    const std::string drive = normal_form(fs::path(root));
    fs::path path{std::string(stored)};
    if (path.is_relative()) {
        path = fs::path(drive) / path;
    }
    std::string full = normal_form(path);
    // Compared only after ".." is collapsed: with root "/d/Drive", "../x" has become "/d/x" and is
    // refused, while "A/../b" is "/d/Drive/b" and passes.
    if (!is_strictly_below(full, drive)) {
        return std::nullopt;
    }
    auto relative = drive_relative_path(full, drive);
    // A name made only of "\" passes the check above, yet turns into slashes and leaves nothing.
    if (!relative) {
        return std::nullopt;
    }
    return QueuedPath{std::move(full), std::move(*relative)};
}

QueuedFileKind inspect_queued_file(const QueuedPath& path, std::string_view root) {
    struct stat st {};
    if (::lstat(path.full.c_str(), &st) != 0) {
        return QueuedFileKind::Missing;
    }
    if (!S_ISREG(st.st_mode)) {
        return QueuedFileKind::NotRegular;
    }
    std::error_code error;
    const auto folder = fs::canonical(fs::path(path.full).parent_path(), error);
    if (error) {
        return QueuedFileKind::Missing;
    }
    // The Drive folder may itself be reached through a link: with only the file's folder resolved,
    // the two texts would not match.
    const auto drive = fs::canonical(fs::path(std::string(root)), error);
    if (error) {
        return QueuedFileKind::OutsideDrive;
    }
    const std::string folder_text = folder.string();
    const std::string drive_text = drive.string();
    if (folder_text != drive_text && !is_strictly_below(folder_text, drive_text)) {
        return QueuedFileKind::OutsideDrive;
    }
    return QueuedFileKind::RegularFile;
}

std::vector<std::string> DrivePathParts::chain_to_parent() const {
    // With two parts, begin() + 2 lies past end() - 1, which is no valid range.
    if (parts.size() < 3) {
        return {};
    }
    return {parts.begin() + 2, parts.end() - 1};
}

std::vector<std::string> DrivePathParts::chain_through_item() const {
    if (parts.size() < 3) {
        return {};
    }
    return {parts.begin() + 2, parts.end()};
}

std::vector<std::string> DrivePathParts::general_chain_to_parent() const {
    // "General/X/Y/f.pdf" gives X and Y.
    if (parts.size() < 3 || parts[0] != "General") {
        return {};
    }
    return {parts.begin() + 1, parts.end() - 1};
}

DrivePathParts split_drive_path(std::string_view relative) {
    DrivePathParts split;
    for (const auto part : path_components(relative)) {
        split.parts.emplace_back(part);
    }
    // "Contacts/A" alone gets no owner_path; "Contacts/A/f.pdf" gets "Contacts/A".
    if (split.parts.size() >= 3 &&
        (split.parts[0] == "Contacts" || split.parts[0] == "Companies")) {
        split.owner_path = split.parts[0] + "/" + split.parts[1];
    }
    return split;
}

} // namespace vantel::sync
