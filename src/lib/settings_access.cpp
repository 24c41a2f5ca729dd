#include "lib/settings_access.hpp"

#include <algorithm>

#include "database/connection.hpp"
#include "database/settings.hpp"
#include "lib/app_state.hpp"
#include "lib/print_folder_rules.hpp"

namespace vantel::lib {

std::uint64_t parse_sync_interval(const std::optional<std::string>& stored) {
    if (!stored) {
        return kDefaultSyncIntervalSeconds;
    }
    const auto value = database::parse_u64_setting(*stored);
    if (!value) {
        return kDefaultSyncIntervalSeconds;
    }
    return std::clamp(*value, kMinSyncIntervalSeconds, kMaxSyncIntervalSeconds);
}

bool print_autostart_enabled(const std::optional<std::string>& stored) {
    return stored && *stored == "true";
}

std::filesystem::path configured_drive_folder(database::Database& db) {
    return db.resolve_drive_folder();
}

std::filesystem::path configured_drive_folder(const AppState& state) {
    if (!state.db) {
        return database::default_drive_folder();
    }
    return configured_drive_folder(*state.db);
}

std::string print_folder_setting(const AppState& state) {
    if (!state.db) {
        return database::default_print_folder();
    }
    auto stored = state.db->get_setting(database::setting_keys::kPrintFolderPath);
    auto folder = database::print_folder_from_setting(stored ? *stored : std::nullopt);
    // A folder stored before such folders were refused is not used: the print dialog deletes
    // from it, and a deletion inside the Drive would reach the service (a link to the home
    // folder would have the top of the home folder watched and emptied).
    if (top_folder_refusal(folder) ||
        is_same_or_below(folder, configured_drive_folder(*state.db))) {
        return database::default_print_folder();
    }
    return folder;
}

} // namespace vantel::lib
