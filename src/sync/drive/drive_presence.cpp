#include "sync/drive/drive_presence.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "sync/drive/path_mapper.hpp"

namespace vantel::sync {

namespace {

// The Drive folder may itself be a link to another disk: the root alone is followed.
bool is_folder(const std::string& path, bool follow) {
    struct stat st {};
    const int done = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return done == 0 && S_ISDIR(st.st_mode);
}

constexpr std::string_view kTopFolders[] = {"Contacts", "Companies", "General"};

} // namespace

bool is_top_folder_path(std::string_view relative_path) {
    for (const auto top : kTopFolders) {
        if (relative_path == top) {
            return true;
        }
    }
    return false;
}

DrivePresence drive_presence(database::Database& db, const std::string& root) {
    const bool root_there = is_folder(root, true);
    if (root_there) {
        for (const auto top : kTopFolders) {
            if (is_folder(join_path(root, top), false)) {
                return DrivePresence::Present;
            }
        }
    }
    // Not there, or empty of everything we put in it: it counts as lost only when the store
    // says it was synced, by a sync position or by tracked items (a rebuild asked for clears
    // the position and keeps the rows); a first sign-in creates it.
    auto position = db.get_setting(database::setting_keys::kLastSyncedAt);
    if (position && !*position) {
        auto tracked = db.count_tracked_items();
        if (tracked && *tracked == 0) {
            return DrivePresence::Present;
        }
    }
    return root_there ? DrivePresence::LooksUnmounted : DrivePresence::RootMissing;
}

std::optional<std::string> drive_not_found(database::Database& db, const std::string& root) {
    if (drive_presence(db, root) == DrivePresence::Present) {
        return std::nullopt;
    }
    return fmt::format("Drive folder not found: {}", root);
}

} // namespace vantel::sync
